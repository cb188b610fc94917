/*
 * Keeps the password in a Base64 slot that a background read fills or a save supplies, and hands
 * it to callers that may wait for it. Loading and saving each install a fresh StoredPassword
 * instead of changing the current one, so a read that answers late fills a slot that new callers
 * no longer look up. The keeper's lock guards which store and slot are current, each slot's own
 * lock guards its contents, and the two are not held together. The store has to be set before
 * loading begins, because setPasswordStore also drops the current slot.
 */
#include "engine/smtppassword.h"

#include "engine/base64.h"
#include "platform/log.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

// The answer of one background read; replaced by every loading and every save.
struct StoredPassword {
    std::mutex lock;
    std::condition_variable answered;
    // With these defaults a slot for which no read is started counts as answered at once, with an
    // empty password.
    bool pending = false;
    bool known = true;
    std::string base64; // the password, Base64 like option2
};

struct Keeper {
    std::mutex lock;
    std::shared_ptr<platform::SecretStore> store;
    std::shared_ptr<StoredPassword> current = std::make_shared<StoredPassword>();
};

// Built on first use, so a call made during another file's static initialisation finds it ready.
Keeper &keeper() {
    static Keeper instance;
    return instance;
}

std::shared_ptr<StoredPassword> current() {
    std::lock_guard guard(keeper().lock);
    return keeper().current;
}

void replaceCurrent(std::shared_ptr<StoredPassword> next) {
    std::lock_guard guard(keeper().lock);
    keeper().current = std::move(next);
}

// Waits up to `wait` for the read; true when it has answered.
bool settled(StoredPassword &password, std::unique_lock<std::mutex> &held, std::chrono::milliseconds wait) {
    // The condition is tested before any waiting, so a wait of 0 ms merely polls, and a spurious
    // wake goes on waiting.
    return password.answered.wait_for(held, wait, [&password] { return !password.pending; });
}

} // namespace

void setPasswordStore(std::shared_ptr<platform::SecretStore> store) {
    std::lock_guard guard(keeper().lock);
    keeper().store = std::move(store);
    keeper().current = std::make_shared<StoredPassword>();
}

std::shared_ptr<platform::SecretStore> passwordStore() {
    std::lock_guard guard(keeper().lock);
    return keeper().store;
}

std::string passwordKey(const std::string &settingsPath) {
    return "SMTP password of " + settingsPath;
}

void beginPasswordRead(const std::string &settingsPath, bool inFile, bool loginWanted) {
    auto password = std::make_shared<StoredPassword>();
    const std::shared_ptr<platform::SecretStore> store = passwordStore();
    if (inFile || !store) {
        replaceCurrent(std::move(password));
        return;
    }
    // Set before the slot is published and the read begins, so that no caller takes the still
    // empty slot for an answer.
    password->pending = true;
    replaceCurrent(password);
    store->readInBackground(passwordKey(settingsPath), [password, loginWanted](platform::SecretResult result) {
        {
            std::lock_guard guard(password->lock);
            password->pending = false;
            password->known = result.status != platform::SecretResult::Status::failed;
            if (result)
                password->base64 = encodebase64(result.secret);
        }
        password->answered.notify_all();
        if (result.status == platform::SecretResult::Status::failed) {
            const std::string text = "the SMTP password could not be read from the secret store: " + result.reason;
            if (loginWanted)
                tlog::warning(tlog::Category::settings, text);
            else
                tlog::debug(tlog::Category::settings, text);
        }
    });
}

std::string passwordFor(const std::string &option2, std::chrono::milliseconds wait) {
    if (!option2.empty() || !passwordStore())
        return option2;
    const std::shared_ptr<StoredPassword> password = current();
    std::unique_lock held(password->lock);
    // Running out of time gives the same empty string as having no password; storedPasswordKnown
    // tells the two apart.
    if (!settled(*password, held, wait))
        return {};
    return password->base64;
}

bool storedPasswordKnown(std::chrono::milliseconds wait) {
    const std::shared_ptr<StoredPassword> password = current();
    std::unique_lock held(password->lock);
    return settled(*password, held, wait) && password->known;
}

bool keepPasswordInStore(const std::string &settingsPath, const std::string &option2, std::string &reason) {
    const std::shared_ptr<platform::SecretStore> store = passwordStore();
    if (!store) {
        reason = "no secret store";
        return false;
    }
    // Wherever it goes, this is the password from now on, also where a later option2 is empty.
    auto password = std::make_shared<StoredPassword>();
    password->base64 = option2;
    replaceCurrent(std::move(password));
    const std::string key = passwordKey(settingsPath);
    // The store receives the decoded password; beginPasswordRead encodes it again on the way back.
    const platform::SecretResult result =
        option2.empty() ? store->remove(key) : store->write(key, decodebase64(option2));
    if (!result)
        reason = result.reason;
    return static_cast<bool>(result);
}
