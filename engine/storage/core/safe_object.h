// TSafeObject: the base of the long-lived engine objects that are handed out
// as handles (directories, cursors, BLOB buffers, statements). A handle may
// outlive its object, so the engine must be able to ask whether a pointer
// still designates a live object without touching the memory behind it.
//
// Every TSafeObject registers its address in a process-wide set of live
// objects when it is constructed and removes it when it is destroyed; the
// validity test only looks the pointer up in that set, and only then reads
// the object's signature. A pointer that was never registered, or whose
// object is gone, is never dereferenced.
//
// The registry holds addresses, so a handle to a destroyed object reads as
// valid again if a new safe object is later built at the same address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvel {

class TSafeObject {
public:
    // Registers the object and stores the signature (the default engine
    // signature text; later changes of the setting do not affect it).
    TSafeObject();
    // Clears the signature and unregisters the object.
    virtual ~TSafeObject();

    // A handle designates one object: copying or moving would give the copy
    // the identity of the original.
    TSafeObject(const TSafeObject&) = delete;
    TSafeObject& operator=(const TSafeObject&) = delete;

    // True when object is a registered live safe object that still carries
    // the signature. False for nullptr, for a destroyed object, for an
    // object whose signature was cleared and for any address never
    // registered. Never dereferences an unregistered pointer; thread-safe.
    static bool IsValidObject(const TSafeObject* object);

    // The object's own validity: IsValidObject(this). A derived class may
    // extend it with checks of its own state, calling this one first.
    virtual bool IsValidObject() const;

protected:
    // Makes every handle to this object read as invalid from now on, while
    // the object still exists. A derived class with a long teardown calls
    // it first, so that other threads stop using its handles before the
    // base destructor unregisters the object.
    void ClearSignature();

private:
    static constexpr size_t kSignatureSize = 10;

    // A short string: the length byte (0 once cleared) and the characters.
    uint8_t signatureLength_ = 0;
    std::array<char, kSignatureSize> signature_{};
};

}  // namespace korvel
