#include "engine/storage/core/safe_object.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "engine/storage/core/data_engine.h"

namespace korvel {

namespace {

static_assert(kDefaultEngineSignature.size() <= 10, "the signature must fit its short string");

// The addresses of every live safe object. The signature of a registered
// object is read and written only under the mutex, so a check on one thread
// and the destruction of the object on another do not race.
struct TLiveObjects {
    std::mutex mutex;
    std::unordered_set<const TSafeObject*> objects;
};

// Never destroyed: safe objects with static storage may be destroyed after
// any ordinary static, and must still find the registry.
TLiveObjects& LiveObjects() {
    static TLiveObjects* const liveObjects = new TLiveObjects;
    return *liveObjects;
}

}  // namespace

TSafeObject::TSafeObject() {
    TLiveObjects& live = LiveObjects();
    std::lock_guard lock(live.mutex);
    std::copy(kDefaultEngineSignature.begin(), kDefaultEngineSignature.end(), signature_.begin());
    signatureLength_ = static_cast<uint8_t>(kDefaultEngineSignature.size());
    live.objects.insert(this);
}

TSafeObject::~TSafeObject() {
    TLiveObjects& live = LiveObjects();
    std::lock_guard lock(live.mutex);
    signatureLength_ = 0;
    live.objects.erase(this);
}

bool TSafeObject::IsValidObject(const TSafeObject* object) {
    if (object == nullptr) return false;
    TLiveObjects& live = LiveObjects();
    std::lock_guard lock(live.mutex);
    if (!live.objects.contains(object)) return false;
    const std::string_view signature(object->signature_.data(), object->signatureLength_);
    return signature == kDefaultEngineSignature;
}

bool TSafeObject::IsValidObject() const { return IsValidObject(this); }

void TSafeObject::ClearSignature() {
    TLiveObjects& live = LiveObjects();
    std::lock_guard lock(live.mutex);
    signatureLength_ = 0;
}

}  // namespace korvel
