// What the remote desktop portal's keyboard keeps of the desktop's consent between launches, in the
// private state folder: the portal's restore token (where it persists consent, version 2 and later)
// and that the desktop allowed typing at all (for every portal), each 0600. Only files of this
// account's own making count: a link or another account's file planted there is removed, unread.
#pragma once

#include <filesystem>
#include <string>

namespace orvel::delivery {

class RemoteDesktopConsent {
public:
    static constexpr const char* kTokenFileName = "remote-desktop-portal-token";
    static constexpr const char* kConsentFileName = "remote-desktop-portal-consent";

    // `stateFolder` made 0700 where missing; empty: nothing is kept (the desktop asks again next run).
    explicit RemoteDesktopConsent(std::filesystem::path stateFolder) : folder_(std::move(stateFolder)) {}

    const std::filesystem::path& folder() const { return folder_; }
    // The restore token kept, empty where none is (or it is none of ours).
    std::string token() const;
    // Written whole (a new file, 0600, then renamed over the old), so a crash leaves the old or the new;
    // nothing for a token unlike the portal's.
    void keepToken(const std::string& token) const;
    // The token the portal no longer honours.
    void forgetToken() const;
    // The desktop allowed typing; false where it could not be kept.
    bool keep() const;
    // Refused or revoked: the next launch knows typing is not allowed.
    void forget() const;
    // Whether an earlier run kept the desktop's consent (a restore token, or its grant). A file check.
    bool kept() const;

private:
    std::filesystem::path folder_;
};

}  // namespace orvel::delivery
