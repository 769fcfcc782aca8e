/*
 * Derives digest and key together from the cut text; matching relies on that pair and fails until
 * it is set.
 */
#include "engine/storage/database/data_password.h"

#include <algorithm>

namespace korvel {

void TDataPassword::SetPassword(std::string_view text) {
    text = text.substr(0, std::min<size_t>(text.size(), 255));
    TMd5Digest digest = Md5DigestString(text);
    std::shared_ptr<TCipherKey> key = engine_.InitCipherKey(digest);
    // Members change only from here, so a throw above leaves the old password whole.
    text_.assign(text);
    digest_ = digest;
    key_ = std::move(key);
}

bool TDataPassword::MatchesDigest(const TMd5Digest& enciphered) const {
    if (!key_) return false;
    // Deciphering overwrites its buffer, hence the copy.
    TMd5Digest plain = enciphered;
    engine_.DecryptBuffer(*key_, plain);
    return Md5DigestsEqual(plain, digest_);
}

}  // namespace korvel
