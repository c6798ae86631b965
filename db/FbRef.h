#pragma once
// The owning reference to a client-library object, for members of the layer's public classes: it needs
// no Firebird header, only the complete type where the owner is destroyed or reassigned.

#include <utility>

namespace fb {

// Owner of one reference to an object whose lifetime ends with release() (attachments, transactions,
// statements, result sets, blobs, metadata, providers). The destructor releases it.
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(T* object) noexcept : object_(object) {}
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

    // Releases the object held, if any, and holds `object` instead.
    void reset(T* object = nullptr) noexcept
    {
        if (T* old = std::exchange(object_, object))
            old->release();
    }

    // The client library has already released the object: commit(), rollback(), close(), detach()
    // and free() do so when they succeed, and a "COMMIT" statement releases the transaction it ended.
    // Lets go of the pointer without touching it again.
    void Abandon() noexcept { object_ = nullptr; }

private:
    T* object_ = nullptr;
};

} // namespace fb
