#pragma once

// Secrets kept outside any file: the desktop's secret store (the freedesktop Secret Service on
// the session bus) where the session offers one.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct SecretResult {
    enum class Status { ok, notFound, failed };
    Status status = Status::failed;
    std::string secret; // what a read found
    std::string reason; // why it failed, for the log

    explicit operator bool() const { return status == Status::ok; }
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Each call waits until the store has answered or its time limit has passed (then
    // `failed`); safe from any thread. A read of a missing entry is `notFound`; removing a
    // missing entry is `ok`.
    virtual SecretResult read(const std::string &key) = 0;
    virtual SecretResult write(const std::string &key, const std::string &secret) = 0;
    virtual SecretResult remove(const std::string &key) = 0;

    // Starts a read and returns at once; `done` runs once, on a thread of the store, with the
    // answer or with `failed` when the time limit passes first.
    virtual void readInBackground(const std::string &key, std::function<void(SecretResult)> done) = 0;
};

// The session's Secret Service through QtKeychain, its entries under the name `service`. The
// calls run on a thread of their own, so that a slow or stuck service never holds the caller
// longer than `limit`. Needs the application object (QCoreApplication) while it is used. No
// service, no session bus, a locked or refusing store: each call fails with the reason.
std::shared_ptr<SecretStore> openDesktopSecretStore(const std::string &service, std::chrono::milliseconds limit);

} // namespace platform
