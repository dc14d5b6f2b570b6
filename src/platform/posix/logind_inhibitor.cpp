// The sleep inhibitor through systemd-logind: Inhibit("sleep:idle", "Korvalin",
// "正在批量写作", "block") over the system bus hands back a descriptor; the
// machine stays awake while it is open. The bus is spoken to on a thread of its
// own, so a missing or slow logind never holds up a frame.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/log.h"
#include "platform/sleep_inhibitor.h"

namespace kv {
namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr int kMostRetryMs = 600000;

class LogindInhibitor final : public SleepInhibitor {
 public:
  ~LogindInhibitor() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      wanted_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Hold(bool on) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (wanted_ == on) return;
      wanted_ = on;
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_all();
  }

  bool Held() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return fd_ >= 0;
  }

  void SetRetryMs(int firstMs) override {
    std::lock_guard<std::mutex> lock(mutex_);
    firstRetryMs_ = firstMs > 0 ? firstMs : 1;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const auto settled = [this] { return quit_ || wanted_ != (fd_ >= 0 || failedWhileWanted_); };
      // A hold that failed while wanted is asked again after a back-off (logind
      // may not have been up yet, or the bus was busy), doubling up to ten minutes.
      if (failedWhileWanted_ && wanted_) {
        if (!wake_.wait_until(lock, retryAt_, settled)) failedWhileWanted_ = false;
      } else {
        wake_.wait(lock, settled);
      }
      if (!wanted_) {
        failedWhileWanted_ = false;
        retryMs_ = 0;
      }
      if (quit_ && fd_ < 0) return;
      if (wanted_ && fd_ < 0 && !failedWhileWanted_) {
        lock.unlock();
        const int fd = Take();
        lock.lock();
        fd_ = fd;
        failedWhileWanted_ = fd < 0;
        if (fd < 0) {
          retryMs_ = retryMs_ == 0 ? firstRetryMs_ : std::min(retryMs_ * 2, kMostRetryMs);
          retryAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs_);
        } else {
          retryMs_ = 0;
        }
      } else if (!wanted_ && fd_ >= 0) {
        ::close(fd_);  // the hold goes with the descriptor
        fd_ = -1;
        KV_LOG_DEBUG("sleep inhibitor released");
      }
      if (quit_ && fd_ < 0) return;
    }
  }

  // Asks logind for the hold; the descriptor, or -1 (logged once per run).
  int Take() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) return Failed(error);
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep:idle", "Korvalin", "正在批量写作", "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return Failed(error);
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    const int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) return Failed(error);
    KV_LOG_DEBUG("sleep inhibitor held (logind)");
    return fd;
  }

  int Failed(GError* error) {
    if (!warned_) {
      warned_ = true;
      KV_LOG_WARN("sleep inhibitor: logind did not answer (%s); the machine may sleep during batch writing",
                  error && error->message ? error->message : "no system bus");
    }
    if (error) g_error_free(error);
    return -1;
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool wanted_ = false;
  bool quit_ = false;
  bool failedWhileWanted_ = false;  // the last ask failed: asked again at retryAt_
  int firstRetryMs_ = 15000;
  int retryMs_ = 0;
  std::chrono::steady_clock::time_point retryAt_{};
  bool warned_ = false;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<SleepInhibitor> MakeSystemSleepInhibitor() { return std::make_unique<LogindInhibitor>(); }

}  // namespace kv
