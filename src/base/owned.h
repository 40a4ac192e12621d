#pragma once
// The one owner for GLib-family objects held beyond a single scope: members, return values,
// things handed between functions. Locals that die in their scope use g_autoptr/g_autofree.
//
// Every construction states where the reference came from:
//   auto c = base::adopt(g_bus_get_sync(...));   // a call that returned a new reference
//   auto p = base::ref(borrowed_proxy);          // a pointer someone else keeps alive
// and base::Owned<T>::release() hands the reference on (as g_steal_pointer does).

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <utility>

namespace tessaly::base {

// How to take and drop one reference of T. Only the types listed below may be owned, so a
// forgotten type fails to compile instead of being freed the wrong way.
template <typename T>
struct OwnedTraits;

#define TESSALY_OWNED_GOBJECT(T)                                         \
    template <>                                                          \
    struct OwnedTraits<T> {                                              \
        static T* ref(T* p) { return static_cast<T*>(g_object_ref(p)); } \
        static void unref(T* p) { g_object_unref(p); }                   \
    }

#define TESSALY_OWNED_BOXED(T, ref_fn, unref_fn)  \
    template <>                                   \
    struct OwnedTraits<T> {                       \
        static T* ref(T* p) { return ref_fn(p); } \
        static void unref(T* p) { unref_fn(p); }  \
    }

TESSALY_OWNED_GOBJECT(GCancellable);
TESSALY_OWNED_GOBJECT(GDBusConnection);

TESSALY_OWNED_BOXED(GVariant, g_variant_ref, g_variant_unref);
TESSALY_OWNED_BOXED(GMainContext, g_main_context_ref, g_main_context_unref);

// GError has no reference count: copying it is its "ref".
template <>
struct OwnedTraits<GError> {
    static GError* ref(GError* p) { return g_error_copy(p); }
    static void unref(GError* p) { g_error_free(p); }
};

template <typename T>
class Owned {
  public:
    Owned() = default;
    Owned(std::nullptr_t) {}
    Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset_adopt(std::exchange(other.p_, nullptr));
        return *this;
    }
    Owned(const Owned& other) : p_(other.p_ ? OwnedTraits<T>::ref(other.p_) : nullptr) {}
    Owned& operator=(const Owned& other) {
        if (this != &other) reset_adopt(other.p_ ? OwnedTraits<T>::ref(other.p_) : nullptr);
        return *this;
    }
    ~Owned() { reset_adopt(nullptr); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Hands the reference to the caller; this owner is empty afterwards.
    [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
    void reset() { reset_adopt(nullptr); }

    // For out-parameters of GLib calls (GError** and the like): the owner must be empty.
    T** out() {
        reset();
        return &p_;
    }

    template <typename U>
    friend Owned<U> adopt(U* p);

  private:
    explicit Owned(T* p) : p_(p) {}
    void reset_adopt(T* p) {
        if (p_) OwnedTraits<T>::unref(p_);
        p_ = p;
    }
    T* p_ = nullptr;
};

// Takes over a reference the caller already owns (a "new", "_get_sync" or "transfer full" result).
template <typename T>
Owned<T> adopt(T* p) {
    return Owned<T>(p);
}

// Takes a new reference to an object that someone else keeps.
template <typename T>
Owned<T> ref(T* p) {
    return adopt(p ? OwnedTraits<T>::ref(p) : nullptr);
}

}  // namespace tessaly::base
