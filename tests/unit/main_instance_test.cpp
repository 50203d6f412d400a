#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/main.h"
#include "main/single_instance.h"

using main::Claim;
using main::Role;

namespace {

// A session as a second start finds it: what each claim gives, in turn (the last one repeats), and
// from which look on the other process's window is there (0: from the first, -1: never).
struct Session {
  std::vector<Claim> claims;
  int window_from = 0;
  int claimed = 0;
  int looks_for_window = 0;
  int pauses = 0;

  main::SessionInstance system() {
    return main::SessionInstance{
        .claim =
            [this] {
              const Claim claim = claims[std::min<std::size_t>(claimed, claims.size() - 1)];
              ++claimed;
              return claim;
            },
        .bring_forward =
            [this] {
              ++looks_for_window;
              return window_from >= 0 && pauses >= window_from;
            },
        .pause = [this] { ++pauses; },
    };
  }
};

TEST(SessionInstance, ASecondStartBringsTheRunningWindowForwardAndEnds) {
  struct Row {
    const char* what;
    std::vector<Claim> claims;
    int window_from;
    bool runs;
    int looks_for_window;
  } rows[] = {
      {"first in the session", {Claim::Ours}, 0, true, 0},
      {"no mark can be made: the program still starts", {Claim::Failed}, -1, true, 0},
      {"a window runs", {Claim::Taken}, 0, false, 1},
      // A double click that seemed slow: the first copy opens its window a moment later.
      {"the first copy is still starting", {Claim::Taken}, 3, false, 4},
      {"the other process ended meanwhile", {Claim::Taken, Claim::Taken, Claim::Ours}, -1, true, 2},
      {"the other process shows no window", {Claim::Taken}, -1, false, main::WINDOW_LOOKS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Session session;
    session.claims = row.claims;
    session.window_from = row.window_from;
    EXPECT_EQ(main::first_in_session(session.system()), row.runs);
    EXPECT_EQ(session.looks_for_window, row.looks_for_window);
  }
}

TEST(SessionInstance, OnlyTheWindowsOfTheSessionCount) {
  EXPECT_TRUE(main::is_session_window(Role::Interactive));
  EXPECT_TRUE(main::is_session_window(Role::ServiceWindow));
  for (Role role : {Role::Service, Role::Setup, Role::Worker}) EXPECT_FALSE(main::is_session_window(role));
}

TEST(SessionInstance, TheMarkGrantsTheOwnAccountAloneAndInheritsNothing) {
  EXPECT_EQ(main::instance_mutex_sddl("S-1-5-21-1-2-3-1000"), "D:P(A;;0x1f0001;;;S-1-5-21-1-2-3-1000)");
  EXPECT_EQ(main::instance_mutex_sddl(""), "D:P");
}

}  // namespace
