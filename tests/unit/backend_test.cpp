// The window's commands executed against a real host state, the repaint that follows each of them,
// and the two kinds of backend: in-process and over the IPC.
#include "backend/backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "settings/config.h"
#include "ipc/client.h"
#include "log_capture.h"
#include "queued_viewer.h"
#include "state/operations.h"
#include "state/state.h"
#include "state_folder.h"
#include "testenv.h"
#include "viewjson/viewjson.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// Each test runs against the host `state` and the `break_data_folder` helper that come from
// testenv::StateFolder; the fixture adds a repaint counter and helpers to join viewers, run a
// command with its log captured, and place a guide.
class Backend : public testing::Test, public testenv::StateFolder {
 protected:
  // Raised by the hook installed in SetUp; gtest builds a new fixture for every test, so each test
  // starts at 0.
  int repaints = 0;

  void SetUp() override {
    // Installed before any command runs, so every repaint a command asks of the state is counted.
    session::set_repaint(*state, [this] { ++repaints; });
  }

  // Registers a viewer on the hub with a fixed address and returns its id with the receiving end
  // of its main queue; a refused join throws, so a test never goes on with a missing id.
  QueuedViewer join(const std::string& name) {
    auto [outbox, queues] = conn::make_queues();
    // The outbox goes to the hub, and the test keeps the queues that the hub's messages land in.
    auto id = hub::join(state->viewer_hub, std::move(outbox), name, "10.0.0.1", nullptr);
    if (!id) throw std::runtime_error("join refused");
    return QueuedViewer{*id, std::move(queues.main)};
  }
  // The messages a command logs.
  std::vector<std::string> run(UiCommand command) {
    // Capture starts before the command and is read before it goes out of scope, so only lines
    // logged during this one command are returned.
    testenv::LogCapture log;
    backend::execute_command(*state, std::move(command));
    return log.messages();
  }
  // Writes the guide straight into the state, owned by `owner`; the owner need not be a joined
  // viewer, as the test with owner 7 relies on.
  void show_guide(std::uint32_t owner) {
    session::set_guide(*state,
                       session::ShownGuide{owner, GuideStep{1, 2, "Open the menu", "", std::nullopt}});
  }
};

// The list includes commands that change nothing: a chat of spaces, a too-short password, a kick
// of the unknown id 42 and a dismiss with no error.
TEST_F(Backend, EveryCommandAsksForOneRepaintAtLeastEvenWhenItChangesNothing) {
  const UiCommand commands[] = {
      {UiCommand::Kick{42}},         {UiCommand::KickAll{}},   {UiCommand::NewCode{}},
      {UiCommand::Chat{"   "}},      {UiCommand::ChatRead{}},  {UiCommand::SetAllowAi{true}},
      {UiCommand::AiOffSession{}},   {UiCommand::HideGuide{}}, {UiCommand::SetPassword{"short"}},
      {UiCommand::RemovePassword{}}, {UiCommand::SetAudio{}},  {UiCommand::DismissError{}},
  };
  for (const UiCommand& command : commands) {
    const int before = repaints;
    run(command);
    // At least one, not exactly one, because a command may ask for several repaints; the JSON form
    // of the command names the one that failed.
    EXPECT_GE(repaints, before + 1) << viewjson::write_ui_command(command);
  }
}

TEST_F(Backend, KickingAnUnknownViewerLogsAndSendsNothingButRepaints) {
  QueuedViewer ann = join("Ann");
  // Drains what joining sent, so the later take() shows only what the kick sent.
  ann.take();
  // Only Ann has joined, so `ann.id + 1` is an id the hub does not know.
  EXPECT_THAT(run({UiCommand::Kick{ann.id + 1}}), IsEmpty());
  EXPECT_THAT(ann.take(), IsEmpty());
  // The unknown kick sends and logs nothing, yet still asks for exactly one repaint.
  EXPECT_EQ(repaints, 1);

  // Ann is the first and only viewer, so her id is expected to be 1.
  EXPECT_THAT(run({UiCommand::Kick{ann.id}}), ElementsAre("host disconnects viewer #1"));
  EXPECT_THAT(ann.take(), ElementsAre(Message{Message::Disconnect{"The host ended your session."}}));
}

TEST_F(Backend, KickAllWithNoViewersLogsOnlyItsLine) {
  EXPECT_THAT(run({UiCommand::KickAll{}}), ElementsAre("host disconnects all viewers"));
}

TEST_F(Backend, NewCodeReplacesTheCode) {
  const std::string before = *state->access_code.lock();
  // One chance in a million that the new code is the old one: try again.
  for (int i = 0; i < 3 && *state->access_code.lock() == before; ++i)
    EXPECT_THAT(run({UiCommand::NewCode{}}), ElementsAre("new one-time code made"));
  EXPECT_NE(*state->access_code.lock(), before);
}

TEST_F(Backend, ChatIsStoredAsTheHostsOwnAndSentToEveryViewerWhileChatReadClearsTheCount) {
  QueuedViewer ann = join("Ann");
  ann.take();
  // Ann's chat line raises the unread count to 1; the take() after it drops whatever that call
  // queued for her.
  session::viewer_chat(*state, ann.id, "hi");
  ASSERT_EQ(state->chat_unread.load(), 1u);
  ann.take();

  // The text is stored and sent trimmed: "  hello\n" becomes "hello".
  EXPECT_THAT(run({UiCommand::Chat{"  hello\n"}}), ElementsAre("chat: host sent a message"));
  const HostView view = backend::snapshot_view(*state);
  ASSERT_EQ(view.chat.size(), 2u);
  EXPECT_EQ(view.chat[1].from, "You");
  EXPECT_EQ(view.chat[1].text, "hello");
  EXPECT_TRUE(view.chat[1].mine);
  EXPECT_EQ(view.chat_unread, 1u);  // the host's own line is not unread
  auto sent = ann.take();
  ASSERT_EQ(sent.size(), 1u);
  const auto* chat = std::get_if<Message::Chat>(&sent[0].value);
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->text, "hello");
  // The name the viewer sees starts with "Host (", while the host's own view shows "You".
  EXPECT_TRUE(chat->from.starts_with("Host (")) << chat->from;

  for (int i = 0; i < 2; ++i) {  // at 0 it stays 0
    backend::execute_command(*state, {UiCommand::ChatRead{}});
    // The first ChatRead takes the count from 1 to 0, and the second shows that a count of 0 does
    // not go below 0.
    EXPECT_EQ(backend::snapshot_view(*state).chat_unread, 0u);
  }
}

TEST_F(Backend, AllowAiIsStoredInTheStateAndTheSettingsFile) {
  EXPECT_THAT(run({UiCommand::SetAllowAi{false}}), ElementsAre("allow AI assistants: OFF"));
  EXPECT_FALSE(backend::snapshot_view(*state).allow_ai);
  // Reloading host.json shows that the switch was written to the settings file as well as to the
  // state.
  EXPECT_FALSE(config::load("host.json").allow_ai);
  EXPECT_THAT(run({UiCommand::SetAllowAi{true}}), ElementsAre("allow AI assistants: ON"));
  EXPECT_TRUE(config::load("host.json").allow_ai);
}

TEST_F(Backend, AiOffForTheSessionClearsAnyonesGuideAndTellsOnlyTheAssistants) {
  QueuedViewer ann = join("Ann"), bob = join("Bob");
  // Only Bob is made an assistant; Ann stays a plain viewer, so she is the control for who gets
  // told.
  hub::set_ai(state->viewer_hub, bob.id, "Helper", {"screen"});
  show_guide(bob.id);
  const HostView shown = backend::snapshot_view(*state);
  ASSERT_TRUE(shown.guide.has_value());
  EXPECT_EQ(shown.guide->instruction, "Open the menu");
  ann.take();
  bob.take();

  EXPECT_THAT(run({UiCommand::AiOffSession{}}), ElementsAre("AI assistance turned off for this session"));
  EXPECT_EQ(backend::snapshot_view(*state).guide, std::nullopt);
  EXPECT_TRUE(state->ai_off_this_session.load());
  EXPECT_THAT(bob.take(), ElementsAre(Message{Message::AiAnswer{
                              false, "The customer turned off AI assistance for this session."}}));
  // Bob is told, and also loses his assistant role, while Ann's queue stays empty.
  EXPECT_FALSE(hub::has_ai(state->viewer_hub, bob.id));
  EXPECT_THAT(ann.take(), IsEmpty());
}

TEST_F(Backend, AiOffWithNoAssistantStillClearsTheGuideAndMarksTheSession) {
  show_guide(7);
  EXPECT_THAT(run({UiCommand::AiOffSession{}}), ElementsAre("AI assistance turned off for this session"));
  EXPECT_FALSE(state->guide.lock()->has_value());
  EXPECT_TRUE(state->ai_off_this_session.load());
}

TEST_F(Backend, HidingTheGuideTellsItsOwner) {
  QueuedViewer ann = join("Ann");
  show_guide(ann.id);
  ann.take();
  EXPECT_THAT(run({UiCommand::HideGuide{}}), ElementsAre("the customer hid the AI guide"));
  EXPECT_THAT(ann.take(), ElementsAre(Message{Message::GuideHidden{}}));
  // With no guide left, a second HideGuide logs nothing.
  EXPECT_THAT(run({UiCommand::HideGuide{}}), IsEmpty());
}

TEST_F(Backend, APasswordIsSetAndRemovedWithoutEverBeingLogged) {
  const std::string secret = "correct horse";
  // Spaces around the secret are trimmed before it is used.
  auto set = run({UiCommand::SetPassword{"  " + secret + " "}});
  EXPECT_THAT(set, ElementsAre("unattended access: password set"));
  EXPECT_TRUE(backend::snapshot_view(*state).password_set);
  EXPECT_TRUE(
      std::regex_match(config::load("host.json").password_key.value_or(""), std::regex("[0-9a-f]{64}")));

  EXPECT_THAT(run({UiCommand::RemovePassword{}}), ElementsAre("unattended access: password removed"));
  EXPECT_FALSE(backend::snapshot_view(*state).password_set);
  EXPECT_EQ(config::load("host.json").password_key, std::nullopt);
}

TEST_F(Backend, ATooShortPasswordChangesNothingAndOnlyWarns) {
  *state->password_key.lock() = std::string(64, 'a');
  // " 1234567 " is nine bytes with its spaces but seven characters without them, so the rejection
  // shows the length is counted after trimming.
  EXPECT_THAT(run({UiCommand::SetPassword{" 1234567 "}}),
              ElementsAre("password not set: The password must have at least 8 characters."));
  EXPECT_EQ(*state->password_key.lock(), std::string(64, 'a'));
  // A too-short password is only a warning in the log; it sets no error for the window to show.
  EXPECT_EQ(backend::snapshot_view(*state).last_error, std::nullopt);
}

TEST_F(Backend, APasswordThatCannotBeSavedIsAnErrorTheWindowShows) {
  const std::string secret = "correct horse";
  break_data_folder();
  auto lines = run({UiCommand::SetPassword{secret}});
  EXPECT_THAT(lines, testing::Contains(HasSubstr("password not set: Couldn't save: ")));
  // No captured line, not even the error line, contains the secret.
  for (const std::string& line : lines) EXPECT_THAT(line, testing::Not(HasSubstr(secret)));
  const HostView view = backend::snapshot_view(*state);
  EXPECT_FALSE(view.password_set);
  EXPECT_THAT(view.last_error.value_or(""),
              testing::StartsWith("Couldn't save the unattended-access password: "));
}

// As for audio, the running host keeps the new value; unlike audio's, this failure is said: the next
// start would allow assistants again.
TEST_F(Backend, AnAiSwitchThatCannotBeSavedStaysInForceAndIsSaid) {
  break_data_folder();
  testenv::LogCapture log;
  const backend::Outcome outcome = backend::execute_command(*state, {UiCommand::SetAllowAi{false}});
  // execute_command returns a failed Outcome whose error is the text the window shows.
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(), testing::StartsWith("Couldn't save the AI assistance setting: "));
  bool warned = false;
  for (const testenv::LogLine& line : log.lines())
    warned = warned ||
             (line.level == "WARN " && line.message.starts_with("couldn't save the AI assistance setting: "));
  EXPECT_TRUE(warned);
  const HostView view = backend::snapshot_view(*state);
  EXPECT_FALSE(view.allow_ai);
  // The value stays in force in memory, and the same error text is kept as the window's last
  // error.
  EXPECT_EQ(view.last_error, outcome.error());
}

TEST_F(Backend, AudioSettingsTakeEffectEvenWhenTheFileCannotBeWritten) {
  const AudioWanted wanted{true, false, "Microphone (USB)", std::nullopt};
  // A save that succeeds logs nothing.
  EXPECT_THAT(run({UiCommand::SetAudio{wanted}}), IsEmpty());
  EXPECT_EQ(backend::snapshot_view(*state).audio_wanted, wanted);
  EXPECT_EQ(config::load("host.json").audio_input, "Microphone (USB)");

  break_data_folder();
  const AudioWanted next{false, true, std::nullopt, "Speakers"};
  // The failed save is only logged; the next check shows that the new audio choice is still in
  // force.
  EXPECT_THAT(run({UiCommand::SetAudio{next}}),
              testing::Contains(HasSubstr("couldn't save audio settings: ")));
  EXPECT_EQ(backend::snapshot_view(*state).audio_wanted, next);
}

TEST_F(Backend, DismissingTheErrorClearsItAndWithoutOneChangesNothing) {
  session::set_error(*state, "Something failed.");
  EXPECT_THAT(run({UiCommand::DismissError{}}), IsEmpty());
  EXPECT_EQ(backend::snapshot_view(*state).last_error, std::nullopt);
  EXPECT_THAT(run({UiCommand::DismissError{}}), IsEmpty());
  EXPECT_EQ(backend::snapshot_view(*state).last_error, std::nullopt);
}

TEST_F(Backend, InProcessTheFirstRepaintCallbackStaysAndSendRunsAtOnce) {
  // An in-process backend that wraps the same state the fixture already hooked.
  const HostBackend local{HostBackend::Local{state}};
  int second = 0;
  backend::set_repaint_callback(local, [&] { ++second; });
  backend::send(local, {UiCommand::DismissError{}});
  EXPECT_EQ(repaints, 1);
  // The callback from SetUp keeps getting the repaint and the later one is not called, so setting
  // a callback here does not replace the state's existing hook.
  EXPECT_EQ(second, 0);

  backend::send(local, {UiCommand::Chat{"sent"}});
  // send executes the command at once, so the view already holds the chat line, at index 0 because
  // no other chat was made.
  EXPECT_EQ(backend::view(local).chat.at(0).text, "sent");
}

TEST_F(Backend, OverTheIpcALaterRepaintCallbackReplacesTheEarlier) {
  auto client = std::make_shared<ipc::IpcClient>();
  const HostBackend remote{HostBackend::Ipc{client}};
  int first = 0, second = 0;
  backend::set_repaint_callback(remote, [&] { ++first; });
  backend::set_repaint_callback(remote, [&] { ++second; });
  // A repaint notice from the client reaches only the callback that was set last.
  ipc::notify_repaint(*client);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(Backend, OverTheIpcWithoutAConnectionACommandIsDroppedAndThePlaceholderShown) {
  auto client = std::make_shared<ipc::IpcClient>();
  const HostBackend remote{HostBackend::Ipc{client}};
  testenv::LogCapture log;
  backend::send(remote, {UiCommand::Chat{"lost"}});
  // With no connection the command goes nowhere, without even a log line.
  EXPECT_THAT(log.messages(), IsEmpty());
  EXPECT_EQ(backend::view(remote), ipc::placeholder_view());

  HostView received = backend::snapshot_view(*state);
  *client->view.lock() = received;
  EXPECT_EQ(backend::view(remote), received);
  // Nothing reached this process's state either.
  EXPECT_TRUE(state->chat.lock()->lines.empty());
}

}  // namespace
