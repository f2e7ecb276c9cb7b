#pragma once
// Intrusive reference counting for host objects: SP<T> over IRefCountable.
#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <utility>

#pragma GCC visibility push(default)

namespace Quilex {

class IRefCountable {
public:
    virtual ~IRefCountable() = default;
    // Each returns the count after the operation; Release destroys the object at 0.
    virtual long AddRef() const = 0;
    virtual long GetRefCount() const = 0;
    virtual long Release() const = 0;
};

template <class T>
using SP = boost::intrusive_ptr<T>;

// The counter an implementation embeds; the owner deletes itself when ReleaseImpl returns 0.
class RefCountImpl {
public:
    RefCountImpl() = default;
    RefCountImpl(const RefCountImpl&) : m_count(0) {}  // a copied object starts unreferenced
    RefCountImpl& operator=(const RefCountImpl&) { return *this; }

    long AddRefImpl() const { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    long ReleaseImpl() const { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    long GetRefCountImpl() const { return m_count.load(std::memory_order_acquire); }
    // The first reference of an object nothing else can reach (as one taken back from a
    // pool): set without the atomic read-modify-write of AddRefImpl.
    void SetFirstReferenceImpl() const { m_count.store(1, std::memory_order_relaxed); }
    // The last reference going when it is the only one (GetRefCountImpl() was 1).
    void SetUnreferencedImpl() const { m_count.store(0, std::memory_order_relaxed); }

private:
    mutable std::atomic<long> m_count{0};
};

// Implements IRefCountable for a class that derives (possibly virtually) from it.
// Use as: class Blob : public RefCounted<IBlob> { ... };
template <class Interface>
class RefCounted : public Interface {
public:
    using Interface::Interface;

    long AddRef() const override { return m_refCount.AddRefImpl(); }
    long GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    long Release() const override {
        const long left = m_refCount.ReleaseImpl();
        if (left == 0) {
            delete this;  // the one place reference-counted objects are destroyed
        }
        return left;
    }

private:
    RefCountImpl m_refCount;
};

// Creates a reference-counted object and hands out its first reference.
template <class T, class... Args>
SP<T> MakeRef(Args&&... args) {
    return SP<T>(new T(std::forward<Args>(args)...));
}

}  // namespace Quilex

// boost::intrusive_ptr hooks; found by argument-dependent lookup.
namespace Quilex {
inline void intrusive_ptr_add_ref(const IRefCountable* p) { p->AddRef(); }
inline void intrusive_ptr_release(const IRefCountable* p) { p->Release(); }
}  // namespace Quilex

#pragma GCC visibility pop
