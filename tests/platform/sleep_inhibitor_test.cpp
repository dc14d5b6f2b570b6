// The sleep inhibitor against a logind stand-in on a private bus (the test points
// DBUS_SYSTEM_BUS_ADDRESS at it): the hold is asked with the right words, kept
// while wanted and given back (the descriptor closed); with no bus at all the
// request fails once, quietly, and never holds anything up.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/headless_platform.h"
#include "platform/sleep_inhibitor.h"
#include "private_bus.h"

namespace {

using namespace std::chrono_literals;

const char kIntrospection[] =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "</interface></node>";

// A private bus daemon and, on it, a stand-in for logind's Inhibit that hands out
// the write end of a pipe and keeps the read end: the pipe tells when the hold goes.
class LogindStandIn {
 public:
  bool Start() {
    address_ = bus_daemon_.Start();
    if (address_.empty()) return false;
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) return false;
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&LogindStandIn::OnCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/login1", info->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(info);
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    return r != nullptr;
  }

  ~LogindStandIn() {
    if (loop_) {
      g_main_loop_quit(loop_);
      if (thread_.joinable()) thread_.join();
      g_main_loop_unref(loop_);
      g_main_context_unref(context_);
    }
    if (bus_) g_object_unref(bus_);
    for (int fd : readEnds_) ::close(fd);
  }

  const std::string& Address() const { return address_; }

  // What the calls asked for, "what|who|why|mode" each.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Whether every hold handed out is still open.
  bool AllHeld() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (readEnds_.empty()) return false;
    for (int fd : readEnds_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLIN))) return false;
    }
    return true;
  }

 private:
  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                     GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<LogindStandIn*>(self);
    const gchar *what, *who, *why, *mode;
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    int ends[2];
    if (::pipe(ends) != 0) return;
    {
      std::lock_guard<std::mutex> lock(me->mutex_);
      me->calls_.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
      me->readEnds_.push_back(ends[0]);
    }
    GUnixFDList* list = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
    g_object_unref(list);
  }

  kvtest::PrivateBus bus_daemon_;
  std::string address_;
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<int> readEnds_;
};

template <typename F>
bool Within(std::chrono::milliseconds limit, F done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

TEST(SleepInhibitor, HeldFromLogindWhileWantedAndGivenBack) {
  LogindStandIn logind;
  if (!logind.Start()) GTEST_SKIP() << "no dbus-daemon for a private bus";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.Address().c_str(), 1);
  {
    auto inhibitor = kv::MakeSystemSleepInhibitor();
    EXPECT_FALSE(inhibitor->Held());
    inhibitor->Hold(true);
    inhibitor->Hold(true);  // asked once
    ASSERT_TRUE(Within(5000ms, [&] { return inhibitor->Held() && logind.AllHeld(); }));
    ASSERT_EQ(logind.Calls().size(), 1u);
    EXPECT_EQ(logind.Calls()[0], "sleep:idle|Korvalin|正在批量写作|block");
    inhibitor->Hold(false);
    EXPECT_TRUE(Within(5000ms, [&] { return !inhibitor->Held() && !logind.AllHeld(); })) << "given back";
    // Writing again: held again; the inhibitor's end gives it back too.
    inhibitor->Hold(true);
    ASSERT_TRUE(Within(5000ms, [&] { return inhibitor->Held(); }));
    EXPECT_EQ(logind.Calls().size(), 2u);
  }
  EXPECT_TRUE(Within(5000ms, [&] { return !logind.AllHeld(); }));
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(SleepInhibitor, WithoutLogindHoldReturnsAtOnceAndHoldsNothing) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvalin-test-bus", 1);
  auto inhibitor = kv::MakeSystemSleepInhibitor();
  const auto t0 = std::chrono::steady_clock::now();
  inhibitor->Hold(true);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms) << "the frame thread never waits for the bus";
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(inhibitor->Held());
  inhibitor->Hold(false);
  inhibitor.reset();
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// logind not there yet when batch writing starts (a bus that comes up later): the
// hold is asked again while still wanted, and then held.
TEST(SleepInhibitor, AFailedFirstAskIsTriedAgainWhileWanted) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvalin-test-bus", 1);
  auto inhibitor = kv::MakeSystemSleepInhibitor();
  inhibitor->SetRetryMs(50);
  inhibitor->Hold(true);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(inhibitor->Held());
  LogindStandIn logind;
  if (!logind.Start()) GTEST_SKIP() << "no dbus-daemon for a private bus";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.Address().c_str(), 1);
  EXPECT_TRUE(Within(5000ms, [&] { return inhibitor->Held() && logind.AllHeld(); })) << "asked again";
  inhibitor->Hold(false);
  EXPECT_TRUE(Within(5000ms, [&] { return !inhibitor->Held(); }));
  inhibitor.reset();
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(SleepInhibitor, TheStandInRecordsTheWish) {
  // The hold is the platform's: a fresh one starts with the stand-in.
  kv::HeadlessPlatform sys;
  kv::SetPlatform(&sys);
  EXPECT_FALSE(kv::Inhibitor().Held());
  kv::Inhibitor().Hold(true);
  EXPECT_TRUE(kv::Inhibitor().Held());
  kv::Inhibitor().Hold(false);
  EXPECT_FALSE(kv::Inhibitor().Held());
  kv::SetPlatform(nullptr);
}

}  // namespace
