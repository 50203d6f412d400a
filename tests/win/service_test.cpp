// The service's run on the Win32 side: its control handler's answers, and Ctrl+Alt+Del from the
// worker's request over the named event to the service's raising of it.
#include <windows.h>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/handle_win.h"
#include "service/ctrl_alt_del.h"
#include "service/service_run_win.h"
#include "testenv.h"

namespace {

TEST(ServiceControl, StopAndShutdownSetTheFlagInterrogateIsAnsweredTheRestIsNotImplemented) {
  struct Row {
    DWORD control;
    DWORD answer;
    bool stops;
  } rows[] = {
      {SERVICE_CONTROL_STOP, NO_ERROR, true},
      {SERVICE_CONTROL_SHUTDOWN, NO_ERROR, true},
      {SERVICE_CONTROL_INTERROGATE, NO_ERROR, false},
      {SERVICE_CONTROL_PRESHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED, false},
      {SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED, false},
      {SERVICE_CONTROL_SESSIONCHANGE, ERROR_CALL_NOT_IMPLEMENTED, false},
      {200, ERROR_CALL_NOT_IMPLEMENTED, false},  // a user-defined control
      {0xFFFFFFFF, ERROR_CALL_NOT_IMPLEMENTED, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control);
    service::ServiceStopFlag flag = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(service::handle_control(row.control, 0, nullptr, &flag), row.answer);
    EXPECT_EQ(flag->load(), row.stops);
  }
}

class CtrlAltDel : public testing::Test {
 protected:
  // The service's event, as the service makes it.
  UniqueHandle make_event() { return UniqueHandle(CreateEventW(nullptr, FALSE, FALSE, L"Global\\QuorvaneSAS")); }
};

TEST_F(CtrlAltDel, WithoutTheServiceTheRequestFails) {
  if (UniqueHandle there(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\QuorvaneSAS")); there.valid()) {
    GTEST_SKIP() << "a service of this prefix is running";
  }
  EXPECT_FALSE(service::request_ctrl_alt_del());
}

TEST_F(CtrlAltDel, RequestsWithinOneWaitBecomeOne) {
  UniqueHandle event = make_event();
  ASSERT_TRUE(event.valid());
  EXPECT_TRUE(service::request_ctrl_alt_del());
  EXPECT_TRUE(service::request_ctrl_alt_del());
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(CtrlAltDel, UnderWineTheServiceSaysSendSasIsNotAvailableInsteadOfCallingIt) {
  if (!testenv::under_wine()) GTEST_SKIP() << "on Windows SendSAS is really called";
  testenv::LogCapture log;
  service::raise_ctrl_alt_del();
  EXPECT_EQ(log.messages(), std::vector<std::string>{"service: Ctrl+Alt+Del: SendSAS not available"});
}

}  // namespace
