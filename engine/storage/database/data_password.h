// One table password known to a session: its text, the MD5 digest of the
// text and the cipher key prepared from that digest. A table keeps the
// digest enciphered with the key in its record-file header, so a password
// matches a table when deciphering that value gives its digest.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "engine/storage/core/data_engine.h"

namespace korvel {

class TDataPassword {
public:
    explicit TDataPassword(TDataEngine& engine) : engine_(engine) {}
    TDataPassword(const TDataPassword&) = delete;
    TDataPassword& operator=(const TDataPassword&) = delete;

    // Stores the text, its digest and a key prepared from the digest.
    void SetPassword(std::string_view text);
    // Whether the 16 bytes, deciphered with this password's key, are this
    // password's digest: whether a table was encrypted with this password.
    bool MatchesDigest(const TMd5Digest& enciphered) const;
    // Case-sensitive, over the 255 characters a password keeps.
    bool SameText(std::string_view text) const {
        return text_ == text.substr(0, std::min<size_t>(text.size(), 255));
    }

    const std::string& Text() const { return text_; }
    const TMd5Digest& Digest() const { return digest_; }
    // The key shared by every copy of this password; it lives as long as
    // the session object it was made by.
    const std::shared_ptr<TCipherKey>& CipherKey() const { return key_; }

private:
    TDataEngine& engine_;
    std::string text_;
    TMd5Digest digest_{};
    std::shared_ptr<TCipherKey> key_;
};

}  // namespace korvel
