/*
 * Checks the owning wrappers for GObjects, boxed types, GError and file descriptors by reading the
 * reference count straight from the object. A test takes an extra "witness" reference, or keeps
 * the creating one, where it needs the object to outlive every wrapper, and drops it at the end.
 * Counts are read after each adopt, copy, move, assignment, release and scope exit.
 */
#include "base/owned.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace tessaly::base {
namespace {

// A GObject's reference count, read without touching it.
guint refcount(gpointer object) { return g_atomic_int_get(&G_OBJECT(object)->ref_count); }

TEST(Owned, AdoptTakesTheCallersReferenceAndDropsItOnce) {
    GCancellable* raw = g_cancellable_new();
    g_object_ref(raw);  // our witness
    {
        auto owned = adopt(raw);
        // Two references: the creating one, which adopt took over without adding to it, and the
        // witness.
        EXPECT_EQ(refcount(raw), 2u);
    }
    // Leaving the scope dropped the adopted reference exactly once, so only the witness remains.
    EXPECT_EQ(refcount(raw), 1u);
    g_object_unref(raw);
}

TEST(Owned, RefTakesANewReferenceAndLeavesTheBorrowedOne) {
    GCancellable* raw = g_cancellable_new();
    {
        // ref adds a reference of its own, so the creating reference stays with this test, which
        // drops it at the end.
        auto owned = ref(raw);
        EXPECT_EQ(refcount(raw), 2u);
        Owned<GCancellable> copy = owned;
        EXPECT_EQ(refcount(raw), 3u);
        // A move hands the reference over without touching the count and leaves the source empty.
        Owned<GCancellable> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(refcount(raw), 3u);
    }
    // The copy was emptied by the move, so scope exit drops just two references, from 3 to 1.
    EXPECT_EQ(refcount(raw), 1u);
    g_object_unref(raw);
}

TEST(Owned, ReleaseHandsTheReferenceOnAndAssignmentDropsTheOldOne) {
    GCancellable* first = g_cancellable_new();
    GCancellable* second = g_cancellable_new();
    g_object_ref(first);
    auto owned = adopt(first);
    // Assigning over a wrapper drops the reference it held on the first object.
    owned = adopt(second);
    EXPECT_EQ(refcount(first), 1u);  // only the witness is left
    GCancellable* handed = owned.release();
    EXPECT_FALSE(owned);
    EXPECT_EQ(handed, second);
    // release gives the reference to the caller without dropping it, so the caller must unref it.
    EXPECT_EQ(refcount(second), 1u);
    g_object_unref(handed);
    g_object_unref(first);
}

TEST(Owned, BoxedTypesAndErrorsUseTheirOwnFunctions) {
    // g_variant_ref_sink turns the new variant's floating reference into a full one, which adopt
    // then owns.
    auto variant = adopt(g_variant_ref_sink(g_variant_new_string("x")));
    auto second = variant;
    // Copying a GVariant wrapper shares the same variant rather than duplicating it, unlike GError
    // below.
    EXPECT_EQ(second.get(), variant.get());
    EXPECT_STREQ(g_variant_get_string(second.get(), nullptr), "x");

    Owned<GError> error;
    g_autofree char* contents = nullptr;
    // out() hands the failing call a slot to store its new GError in.
    EXPECT_FALSE(g_file_get_contents("/nonexistent/for/sure", &contents, nullptr, error.out()));
    ASSERT_TRUE(error);
    Owned<GError> copy = error;  // a copy, not a shared pointer
    EXPECT_NE(copy.get(), error.get());
    EXPECT_EQ(copy->code, error->code);
}

TEST(UniqueFd, ClosesOnceAndReleaseHandsItOver) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        UniqueFd owner(fd);
        UniqueFd moved = std::move(owner);
        EXPECT_FALSE(owner);
        EXPECT_EQ(moved.get(), fd);
    }
    // fcntl fails on the number, showing the moved-to owner closed it when it left scope.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

    UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // release hands the descriptor over open; the close that follows succeeds.
    int handed = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_EQ(::close(handed), 0);
}

}  // namespace
}  // namespace tessaly::base
