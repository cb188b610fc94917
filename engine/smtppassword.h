#pragma once

// Where the SMTP password (option2) is kept. With a secret store set, a save puts the password
// there and leaves it out of the settings file; when the store refuses, or there is none, the
// file keeps it in its Base64 form as before, and the log says why. On loading, an "option2" in
// the file wins (a file written before the store was used, or while it refused); without one
// the password is read from the store in the background, so that start-up never waits for it.

#include "platform/secretstore.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// The store the password goes to; nullptr (the start) keeps it in the settings file.
void setPasswordStore(std::shared_ptr<platform::SecretStore> store);
std::shared_ptr<platform::SecretStore> passwordStore();

// The name of the password's entry in the store: one per settings file.
std::string passwordKey(const std::string &settingsPath);

// The password of the settings, Base64 as option2 holds it: `option2` itself unless it is
// empty and a store is set, else the store's password (read at loading, or saved since),
// waiting up to `wait` for a read still under way. Empty when there is none or it cannot be had.
std::string passwordFor(const std::string &option2, std::chrono::milliseconds wait);

// Whether the store's password is known: no read was needed, or the read has answered with the
// password or with none. False while it is under way and after it failed.
bool storedPasswordKnown(std::chrono::milliseconds wait);

// ---- For loadsettings and savemailsettings ----

// Loading found no "option2" in the file at `settingsPath`: read the store in the background.
// Loading found one (or there is no store): nothing is to be read. A read that fails is logged
// as a warning when the settings ask for a login (`loginWanted`), else at debug level.
void beginPasswordRead(const std::string &settingsPath, bool inFile, bool loginWanted = true);

// Saving: puts the Base64 password `option2` into the store (an empty one removes the entry).
// True when the store holds it now; false with `reason` when there is no store or it refused.
bool keepPasswordInStore(const std::string &settingsPath, const std::string &option2, std::string &reason);
