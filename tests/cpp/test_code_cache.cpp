/* The traceback-frame code-object cache and add_traceback, against the
 * embedded interpreter. */
#include "runtime/module_state.h"
#include "runtime/traceback_frames.h"

#include <frameobject.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using qmr::code_cache_entry;
using qmr::module_globals;

// The two extremes serve as cached lines and as probes, where a search or an insertion that
// subtracts line numbers would overflow.
constexpr int32_t int32_min = std::numeric_limits<int32_t>::min();
constexpr int32_t int32_max = std::numeric_limits<int32_t>::max();

/* Owns one strong reference. */
class ref {
public:
    // Takes over the caller's reference without adding one, so pass it a new reference. A borrowed
    // pointer must go through Py_NewRef first, or the destructor would drop a reference that
    // belongs to someone else. Null is allowed and stands for no object.
    explicit ref(PyObject *object = nullptr) noexcept : object_(object) {}
    ref(ref &&other) noexcept : object_(other.object_)
    {
        // The source must forget the object, or both destructors would release the same reference.
        // This move constructor is also what lets a vector of refs grow, since copying is deleted.
        other.object_ = nullptr;
    }
    ref(const ref &) = delete;
    ref &operator=(const ref &) = delete;
    // Without assignment a ref keeps its object for its whole life. A vector of refs can therefore
    // append and clear, but operations that shift elements, such as erasing from the middle, do
    // not compile.
    ref &operator=(ref &&) = delete;
    ~ref() { Py_XDECREF(object_); }
    // The result is borrowed and is valid only as long as some reference, usually this one, is
    // held.
    PyObject *get() const noexcept { return object_; }

private:
    PyObject *object_;
};

// Returns a new reference, or null with an exception set when creation fails. The function name
// "probe" is read back by the test that reinserts a stored object, so the two must change
// together.
PyObject *
new_code(int32_t line)
{
    return reinterpret_cast<PyObject *>(
        PyCode_NewEmpty("test_code_cache.py", "probe", line));
}

/* Gives back what the cache holds so that each test starts from nothing. */
void
reset_code_cache() noexcept
{
    // Relies on the cache owning one reference per entry and an array that came from PyMem. The
    // references go first, because the loop reads them from the array that is freed next.
    qmr::code_cache_t &cache = module_globals.code_cache;
    for (int32_t i = 0; i < cache.entry_count; ++i) {
        Py_DECREF(cache.entries[i].code);
    }
    PyMem_Free(cache.entries);
    // Zeroing the count and the pointer makes a second call harmless, which matters because SetUp,
    // TearDown and several test loops all call this. It also makes the next insertion allocate
    // from scratch.
    cache = {};
}

// Lists the lines in storage order and does not sort them, so comparing the result with a sorted
// list checks the cache's ordering as well as its content.
std::vector<int32_t>
cached_lines()
{
    const qmr::code_cache_t &cache = module_globals.code_cache;
    std::vector<int32_t> lines;
    for (int32_t i = 0; i < cache.entry_count; ++i) {
        lines.push_back(cache.entries[i].line);
    }
    return lines;
}

/* What the cache should hold after inserting lines, by the contract. */
std::vector<int32_t>
sorted_unique_nonzero(std::vector<int32_t> lines)
{
    // Sorting has to come before std::unique, which drops only adjacent repeats. For example {8,
    // 8, 2, 8} sorts to {2, 8, 8, 8} and becomes {2, 8}, while {0, 9, 0, -9} loses its zeros and
    // becomes {-9, 9}.
    lines.erase(std::remove(lines.begin(), lines.end(), 0), lines.end());
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

// Empties the global cache around each test, since the interpreter and module_globals outlive the
// single test. Tests may leave entries behind but no pending exception.
class CodeCache : public ::testing::Test {
protected:
    void SetUp() override { reset_code_cache(); }
    void TearDown() override
    {
        reset_code_cache();
        EXPECT_EQ(PyErr_Occurred(), nullptr);
        // A pending exception has already been reported by the check above. Clearing it keeps it
        // from reaching the next test through the shared interpreter.
        PyErr_Clear();
    }

    /* Inserts a fresh code object per line; the objects stay alive with the
     * fixture so identities can be checked. */
    void insert_lines(const std::vector<int32_t> &lines)
    {
        for (int32_t line : lines) {
            PyObject *code = new_code(line);
            ASSERT_NE(code, nullptr);
            // codes_ takes the reference that new_code created, and the cache is expected to add
            // its own. An object therefore survives being replaced in or dropped from the cache,
            // and its address stays unique for comparison.
            codes_.emplace_back(code);
            qmr::insert_code_object(&module_globals.code_cache, line, code);
        }
    }

    // Appended to in insertion order, so codes_[i] belongs to the i-th line inserted since the
    // vector was last empty. A test that inserts several batches and compares by index has to
    // clear it in between.
    std::vector<ref> codes_;
};

/* ---- bisect_code_cache -------------------------------------------------- */

std::vector<code_cache_entry>
entries_at(const std::vector<int32_t> &lines)
{
    std::vector<code_cache_entry> entries;
    for (int32_t line : lines) {
        // The code pointer stays null because only the line matters to the search. These arrays
        // are separate from the global cache and own no references.
        entries.push_back({nullptr, line});
    }
    return entries;
}

// The reference answer: the index of the first line that is not less than the probe, or the size
// when there is none. In {1, 5, 14}, probe 9 gives 2 and probe 21 gives 3.
int32_t
lower_bound_index(const std::vector<int32_t> &lines, int32_t line)
{
    return static_cast<int32_t>(
        std::lower_bound(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(BisectCodeCache, FindsTheInsertionPoint)
{
    struct row {
        std::vector<int32_t> lines;
        int32_t probe;
        int32_t expected;
    };
    // The rows cover a probe before the first entry, on an entry, between two, and after the last.
    // An exact match gives the entry's own index, as 5 in {1, 5, 14} gives 1, and a probe past the
    // end gives the count, which is where an append would go.
    const row rows[] = {
        {{1, 5, 14}, -3, 0}, {{1, 5, 14}, 1, 0},    {{1, 5, 14}, 5, 1},
        {{1, 5, 14}, 9, 2},  {{1, 5, 14}, 14, 2},   {{1, 5, 14}, 21, 3},
        {{5}, int32_min, 0}, {{5}, 4, 0},           {{5}, 5, 0},
        {{5}, 6, 1},         {{5}, int32_max, 1},   {{-9, -2, 3}, -5, 1},
        {{-9, -2, 3}, 1, 2}, {{-9, -2, 3}, -10, 0}, {{-9, -2, 3}, -2, 1},
    };
    for (const row &r : rows) {
        const std::vector<code_cache_entry> entries = entries_at(r.lines);
        EXPECT_EQ(qmr::bisect_code_cache(entries.data(),
                                         static_cast<int32_t>(entries.size()),
                                         r.probe),
                  r.expected)
            << "probe " << r.probe << " in "
            << ::testing::PrintToString(r.lines);
    }
}

/* Probes on and next to every entry, for tables of one to seventeen
 * entries, agree with std::lower_bound. */
TEST(BisectCodeCache, AgreesWithLowerBound)
{
    const std::vector<std::vector<int32_t>> tables = {
        {int32_min},
        {int32_max},
        {int32_min, int32_max},
        {-7, -1, 1},
        {int32_min, -7, 2, 3, 40, 41, 1000, int32_max},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
    };
    for (const std::vector<int32_t> &lines : tables) {
        std::vector<int32_t> probes;
        for (int32_t line : lines) {
            // The 64-bit delta makes the sum below 64-bit too, so stepping past int32_min or
            // int32_max does not overflow. The range check then drops such probes: for int32_max
            // only int32_max - 1 and int32_max remain.
            for (int64_t delta = -1; delta <= 1; ++delta) {
                const int64_t probe = line + delta;
                if (probe >= int32_min && probe <= int32_max) {
                    probes.push_back(static_cast<int32_t>(probe));
                }
            }
        }
        const std::vector<code_cache_entry> entries = entries_at(lines);
        for (int32_t probe : probes) {
            EXPECT_EQ(qmr::bisect_code_cache(
                          entries.data(), static_cast<int32_t>(entries.size()),
                          probe),
                      lower_bound_index(lines, probe))
                << "probe " << probe << " in "
                << ::testing::PrintToString(lines);
        }
    }
}

/* ---- insert_code_object / find_code_object ------------------------------ */

TEST_F(CodeCache, KeepsLinesSortedAndUnique)
{
    const std::vector<std::vector<int32_t>> sequences = {
        {5, 14, 1},    {14, 5, 1},
        {1, 5, 14},    {int32_max, -7, int32_min, 3, -1},
        {0, 9, 0, -9}, {8, 8, 2, 8},
    };
    for (const std::vector<int32_t> &lines : sequences) {
        reset_code_cache();
        insert_lines(lines);
        const std::vector<int32_t> expected = sorted_unique_nonzero(lines);
        EXPECT_EQ(cached_lines(), expected) << ::testing::PrintToString(lines);
        // Each sequence stores at least one line and far fewer than a full step, so exactly the
        // first allocation should have happened.
        EXPECT_EQ(module_globals.code_cache.capacity, qmr::code_cache_step);
    }
}

TEST_F(CodeCache, EachLineFindsItsOwnObject)
{
    // The lines are deliberately unsorted, so later insertions have to shift earlier entries.
    // Comparing identities afterwards shows that each code pointer moved together with its line.
    const std::vector<int32_t> lines = {5, 14, 1, int32_min, -7, int32_max};
    insert_lines(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        ref found(qmr::find_code_object(lines[i]));
        EXPECT_EQ(found.get(), codes_[i].get()) << "line " << lines[i];
    }
}

TEST_F(CodeCache, MissesRaiseNothing)
{
    struct row {
        std::vector<int32_t> lines;
        int32_t probe;
    };
    const row rows[] = {
        {{}, 1},
        {{}, 0},
        {{}, int32_min},
        {{1, 5, 14}, 0},
        {{1, 5, 14}, -1},
        {{1, 5, 14}, 6},
        {{1, 5, 14}, 15},
        {{int32_max}, int32_min},
        {{int32_min}, int32_max},
    };
    for (const row &r : rows) {
        reset_code_cache();
        insert_lines(r.lines);
        EXPECT_EQ(qmr::find_code_object(r.probe), nullptr)
            << "probe " << r.probe << " in "
            << ::testing::PrintToString(r.lines);
        EXPECT_EQ(PyErr_Occurred(), nullptr);
    }
}

TEST_F(CodeCache, LineZeroIsNeverStored)
{
    ref code(new_code(1));
    // Counted after creation, while this test holds the only reference it made, so a reference
    // kept or dropped by the refused insertion shows up as a difference.
    const Py_ssize_t before = Py_REFCNT(code.get());

    qmr::insert_code_object(&module_globals.code_cache, 0, code.get());
    EXPECT_EQ(module_globals.code_cache.entries, nullptr);
    EXPECT_EQ(module_globals.code_cache.entry_count, 0);
    EXPECT_EQ(Py_REFCNT(code.get()), before);

    insert_lines({3});
    qmr::insert_code_object(&module_globals.code_cache, 0, code.get());
    EXPECT_EQ(cached_lines(), std::vector<int32_t>{3});
    EXPECT_EQ(Py_REFCNT(code.get()), before);
    EXPECT_EQ(qmr::find_code_object(0), nullptr);
}

TEST_F(CodeCache, FindReturnsANewReference)
{
    insert_lines({7});
    PyObject *code = codes_[0].get();
    const Py_ssize_t before = Py_REFCNT(code);
    // Kept as a raw pointer and released by hand, so that the expected increase of one is plainly
    // the reference returned by the lookup.
    PyObject *found = qmr::find_code_object(7);
    ASSERT_EQ(found, code);
    EXPECT_EQ(Py_REFCNT(code), before + 1);
    Py_DECREF(found);
}

TEST_F(CodeCache, HoldsOneReferencePerEntry)
{
    ref shared(new_code(1));
    ref single(new_code(2));
    const Py_ssize_t shared_before = Py_REFCNT(shared.get());
    const Py_ssize_t single_before = Py_REFCNT(single.get());

    qmr::insert_code_object(&module_globals.code_cache, 4, shared.get());
    // The same object is stored under a second line, and the entries must not share a reference:
    // two entries add two, and the reset gives both back.
    qmr::insert_code_object(&module_globals.code_cache, -4, shared.get());
    qmr::insert_code_object(&module_globals.code_cache, 9, single.get());
    EXPECT_EQ(Py_REFCNT(shared.get()), shared_before + 2);
    EXPECT_EQ(Py_REFCNT(single.get()), single_before + 1);

    reset_code_cache();
    EXPECT_EQ(Py_REFCNT(shared.get()), shared_before);
    EXPECT_EQ(Py_REFCNT(single.get()), single_before);
}

TEST_F(CodeCache, ReplacingALineReleasesTheOldObject)
{
    ref old_code(new_code(5));
    ref new_code_(new_code(5));
    const Py_ssize_t old_before = Py_REFCNT(old_code.get());
    const Py_ssize_t new_before = Py_REFCNT(new_code_.get());
    insert_lines({1, 14});
    qmr::insert_code_object(&module_globals.code_cache, 5, old_code.get());

    qmr::insert_code_object(&module_globals.code_cache, 5, new_code_.get());
    EXPECT_EQ(Py_REFCNT(old_code.get()), old_before);
    EXPECT_EQ(Py_REFCNT(new_code_.get()), new_before + 1);
    EXPECT_EQ(cached_lines(), (std::vector<int32_t>{1, 5, 14}));
    ref found(qmr::find_code_object(5));
    EXPECT_EQ(found.get(), new_code_.get());
}

TEST_F(CodeCache, ReinsertingTheStoredObjectKeepsItAlive)
{
    /* The cache holds the only reference, so a release-before-retain would
     * free the object under the cache. */
    PyObject *code = new_code(5);
    ASSERT_NE(code, nullptr);
    qmr::insert_code_object(&module_globals.code_cache, 5, code);
    // From here on the pointer is borrowed from the cache, so it is deliberately not wrapped in a
    // ref, which would keep the object alive and hide the error being tested.
    Py_DECREF(code);
    ASSERT_EQ(Py_REFCNT(code), 1);

    qmr::insert_code_object(&module_globals.code_cache, 5, code);
    ASSERT_EQ(module_globals.code_cache.entry_count, 1);
    EXPECT_EQ(module_globals.code_cache.entries[0].code, code);
    EXPECT_EQ(Py_REFCNT(code), 1);
    ref found(qmr::find_code_object(5));
    ASSERT_EQ(found.get(), code);
    // Checking the type and reading co_name use the object's contents, which goes further than
    // comparing addresses, as a freed object could still have the expected one.
    EXPECT_TRUE(PyCode_Check(found.get()));
    ref name(PyObject_GetAttrString(found.get(), "co_name"));
    ASSERT_NE(name.get(), nullptr);
    EXPECT_EQ(PyUnicode_CompareWithASCIIString(name.get(), "probe"), 0);
}

TEST_F(CodeCache, GrowsBySteps)
{
    struct row {
        int32_t count;
        int32_t capacity;
    };
    // The rows sit on both sides of each growth point: 64 entries fill the first step, the 65th
    // brings the capacity to 128, and the 129th brings it to 192.
    const row rows[] = {{64, 64}, {65, 128}, {128, 128}, {129, 192}};
    // A fixed seed gives the same sequence of random numbers on each run, so a failing insertion
    // order can be repeated.
    std::mt19937 random(20240607);
    for (const row &r : rows) {
        reset_code_cache();
        // Emptied so that codes_[i] pairs with lines[i] again in this round.
        codes_.clear();
        std::vector<int32_t> lines;
        for (int32_t i = 0; i < r.count; ++i) {
            // Gives distinct lines on both sides of zero, from -90 upwards in steps of 3. With i =
            // 30 the value is 0, which the cache would not store, so it is removed below and
            // int32_max takes its place. For r.count = 64 that leaves 63 + 1 = 64 lines.
            lines.push_back(3 * i - 90);
        }
        lines.erase(std::remove(lines.begin(), lines.end(), 0), lines.end());
        lines.push_back(int32_max);
        std::shuffle(lines.begin(), lines.end(), random);
        insert_lines(lines);

        EXPECT_EQ(module_globals.code_cache.entry_count, r.count);
        EXPECT_EQ(module_globals.code_cache.capacity, r.capacity);
        EXPECT_EQ(cached_lines(), sorted_unique_nonzero(lines));
        for (size_t i = 0; i < lines.size(); ++i) {
            ref found(qmr::find_code_object(lines[i]));
            EXPECT_EQ(found.get(), codes_[i].get()) << "line " << lines[i];
        }
    }
}

/* ---- allocation failure ------------------------------------------------- */

/* Makes PyMem_Malloc and PyMem_Realloc fail while armed; everything else
 * goes to the allocator it replaces. */
class failing_allocator {
public:
    /* PYMEM_DOMAIN_MEM serves the cache's array; PYMEM_DOMAIN_OBJ serves
     * objects, code objects among them. */
    explicit failing_allocator(
        PyMemAllocatorDomain domain = PYMEM_DOMAIN_MEM) noexcept
        : domain_(domain)
    {
        // The original allocator must be saved before the hooks go in, because they forward to it
        // from the first call on. The hooks get this object's address as their context, which is
        // why it cannot be copied and must outlive its installation.
        PyMem_GetAllocator(domain_, &original_);
        PyMemAllocatorEx hooked = {this, &malloc_hook, &calloc_hook,
                                   &realloc_hook, &free_hook};
        PyMem_SetAllocator(domain_, &hooked);
    }
    failing_allocator(const failing_allocator &) = delete;
    failing_allocator &operator=(const failing_allocator &) = delete;
    ~failing_allocator() { PyMem_SetAllocator(domain_, &original_); }

    // Off at first, so that installing the hooks changes nothing until a test arms them around the
    // one call it examines.
    bool armed = false;
    // Counts down only while armed. Once it reaches zero, all further malloc and realloc requests
    // are refused, not just the next one.
    int passes = 0;
    // Lets a test confirm that the code under test really asked for memory. Without that, a case
    // in which no allocation was attempted would pass for the wrong reason.
    int refused = 0;

private:
    static failing_allocator *self(void *ctx) noexcept
    {
        return static_cast<failing_allocator *>(ctx);
    }
    /* While armed: lets the next `passes` allocations through, then fails. */
    static bool refuses(failing_allocator *a) noexcept
    {
        if (!a->armed) {
            return false;
        }
        if (a->passes > 0) {
            --a->passes;
            return false;
        }
        ++a->refused;
        return true;
    }
    static void *malloc_hook(void *ctx, size_t size) noexcept
    {
        failing_allocator *a = self(ctx);
        if (refuses(a)) {
            return nullptr;
        }
        return a->original_.malloc(a->original_.ctx, size);
    }
    static void *calloc_hook(void *ctx, size_t count, size_t size) noexcept
    {
        failing_allocator *a = self(ctx);
        // Zeroed allocations are passed on without being refused or counted, even while armed.
        return a->original_.calloc(a->original_.ctx, count, size);
    }
    static void *realloc_hook(void *ctx, void *block, size_t size) noexcept
    {
        failing_allocator *a = self(ctx);
        if (refuses(a)) {
            return nullptr;
        }
        return a->original_.realloc(a->original_.ctx, block, size);
    }
    static void free_hook(void *ctx, void *block) noexcept
    {
        failing_allocator *a = self(ctx);
        // Blocks handed out before the hooks were installed and those passed through them come
        // from the same original allocator, so either kind can be freed here.
        a->original_.free(a->original_.ctx, block);
    }

    PyMemAllocatorDomain domain_;
    PyMemAllocatorEx original_;
};

TEST_F(CodeCache, FirstInsertionWithoutMemoryStoresNothing)
{
    ref code(new_code(5));
    const Py_ssize_t before = Py_REFCNT(code.get());
    {
        // The inner scope restores the real allocator before the checks run, so the lookups and
        // messages below do not depend on the hooks.
        failing_allocator allocator;
        allocator.armed = true;
        qmr::insert_code_object(&module_globals.code_cache, 5, code.get());
        allocator.armed = false;
        EXPECT_GT(allocator.refused, 0);
    }
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    // A failed first allocation must leave the cache in its initial state and must not keep the
    // reference to the code object, since no entry exists that would own it.
    EXPECT_EQ(module_globals.code_cache.entries, nullptr);
    EXPECT_EQ(module_globals.code_cache.entry_count, 0);
    EXPECT_EQ(module_globals.code_cache.capacity, 0);
    EXPECT_EQ(Py_REFCNT(code.get()), before);
    EXPECT_EQ(qmr::find_code_object(5), nullptr);
}

TEST_F(CodeCache, GrowthWithoutMemoryChangesNothing)
{
    std::vector<int32_t> lines;
    // Fills the cache exactly to its capacity, with gaps of ten between lines, so the next new
    // line needs a larger array wherever it falls.
    for (int32_t i = 1; i <= qmr::code_cache_step; ++i) {
        lines.push_back(10 * i);
    }
    /* Before the first, between two, after the last. */
    const int32_t new_lines[] = {-5, 15, 10 * qmr::code_cache_step + 1};
    for (int32_t new_line : new_lines) {
        reset_code_cache();
        codes_.clear();
        insert_lines(lines);
        const qmr::code_cache_t before = module_globals.code_cache;
        ASSERT_EQ(before.entry_count, before.capacity);
        // The copied struct above still points at the live array, so the entries are copied
        // separately. Otherwise a shift made before the failed growth would change both sides of
        // the comparison.
        const std::vector<code_cache_entry> entries_before(
            before.entries, before.entries + before.entry_count);
        ref code(new_code(new_line));
        const Py_ssize_t refcount_before = Py_REFCNT(code.get());
        {
            failing_allocator allocator;
            allocator.armed = true;
            qmr::insert_code_object(&module_globals.code_cache, new_line,
                                    code.get());
            allocator.armed = false;
            EXPECT_GT(allocator.refused, 0) << "line " << new_line;
        }
        const qmr::code_cache_t &after = module_globals.code_cache;
        EXPECT_EQ(PyErr_Occurred(), nullptr);
        EXPECT_EQ(after.entries, before.entries);
        EXPECT_EQ(after.capacity, before.capacity);
        EXPECT_EQ(after.entry_count, before.entry_count);
        EXPECT_EQ(
            std::memcmp(after.entries, entries_before.data(),
                        entries_before.size() * sizeof(code_cache_entry)),
            0)
            << "line " << new_line;
        EXPECT_EQ(Py_REFCNT(code.get()), refcount_before);
        EXPECT_EQ(qmr::find_code_object(new_line), nullptr);

        /* The cache is still usable once memory is back. */
        qmr::insert_code_object(&module_globals.code_cache, new_line,
                                code.get());
        EXPECT_EQ(module_globals.code_cache.capacity,
                  2 * qmr::code_cache_step);
        // The same line that was refused must now go in at its sorted place, with the older
        // entries intact and the capacity raised by one step.
        std::vector<int32_t> grown = lines;
        grown.push_back(new_line);
        EXPECT_EQ(cached_lines(), sorted_unique_nonzero(grown));
    }
}

TEST_F(CodeCache, ReplacingOnAFullCacheNeedsNoMemory)
{
    std::vector<int32_t> lines;
    for (int32_t i = 1; i <= qmr::code_cache_step; ++i) {
        lines.push_back(i);
    }
    insert_lines(lines);
    ref code(new_code(30));
    {
        failing_allocator allocator;
        allocator.armed = true;
        qmr::insert_code_object(&module_globals.code_cache, 30, code.get());
        allocator.armed = false;
    }
    EXPECT_EQ(module_globals.code_cache.entry_count, qmr::code_cache_step);
    ref found(qmr::find_code_object(30));
    EXPECT_EQ(found.get(), code.get());
}

/* ---- add_traceback ------------------------------------------------------ */

int
traceback_length(PyObject *traceback) noexcept
{
    int length = 0;
    for (PyObject *tb = traceback; tb != nullptr && tb != Py_None;
         tb = reinterpret_cast<PyObject *>(
             reinterpret_cast<PyTracebackObject *>(tb)->tb_next)) {
        ++length;
    }
    return length;
}

PyObject *
attribute(PyObject *object, const char *name)
{
    PyObject *value = PyObject_GetAttrString(object, name);
    EXPECT_NE(value, nullptr) << name;
    return value;
}

long
long_attribute(PyObject *object, const char *name)
{
    // The attribute is a new reference that is released on return. A failed lookup has already
    // been reported and gives -1, which none of the expected line numbers equals.
    ref value(attribute(object, name));
    return value.get() != nullptr ? PyLong_AsLong(value.get()) : -1;
}

std::string
text_attribute(PyObject *object, const char *name)
{
    ref value(attribute(object, name));
    const char *text =
        value.get() != nullptr ? PyUnicode_AsUTF8(value.get()) : nullptr;
    // Returning a std::string copies the text before the attribute is released, because the UTF-8
    // buffer belongs to the string object. The placeholder keeps a null pointer out of the string
    // constructor.
    return text != nullptr ? text : "<none>";
}

/* How a pending exception came about. */
enum class raised_by { c_api, python_code };

class AddTraceback : public CodeCache {
protected:
    /* Like the module's own namespace during its execution. */
    void SetUp() override
    {
        CodeCache::SetUp();
        use_namespace(true);
    }

    static void use_namespace(bool with_name)
    {
        // Drops the namespace from SetUp when a test calls this again to choose another one. The
        // new dictionary is handed to module_globals at once, so TearDown releases it even if a
        // later assertion returns early.
        Py_CLEAR(module_globals.module_namespace);
        PyObject *ns = PyDict_New();
        ASSERT_NE(ns, nullptr);
        module_globals.module_namespace = ns;
        ASSERT_EQ(
            PyDict_SetItemString(ns, "__builtins__", PyEval_GetBuiltins()), 0);
        if (with_name) {
            ref name(PyUnicode_FromString("quillmere.core.qmr_vlsir"));
            ASSERT_EQ(PyDict_SetItemString(ns, "__name__", name.get()), 0);
        }
    }
    void TearDown() override
    {
        Py_CLEAR(module_globals.module_namespace);
        // A test that stops at a failed assertion may leave its exception pending. It is cleared
        // before the base class checks for a pending one, so the first failure is not followed by
        // a second.
        PyErr_Clear();
        CodeCache::TearDown();
    }

    /* Leaves an exception pending; returns a strong ref to it. */
    static PyObject *raise(raised_by how)
    {
        if (how == raised_by::c_api) {
            PyErr_SetString(PyExc_RuntimeError, "raised from C");
        }
        else {
            // Running real code gives the exception a traceback of its own, while the C path
            // leaves it without one. Between them they cover adding an entry to an existing chain
            // and starting a new one.
            ref ns(PyDict_New());
            PyDict_SetItemString(ns.get(), "__builtins__",
                                 PyEval_GetBuiltins());
            PyObject *result =
                PyRun_String("raise ValueError('raised in Python')",
                             Py_file_input, ns.get(), ns.get());
            EXPECT_EQ(result, nullptr);
            Py_XDECREF(result);
        }
        PyObject *exception = PyErr_GetRaisedException();
        EXPECT_NE(exception, nullptr);
        // Setting the exception takes over a reference, so an extra one is made. Afterwards the
        // thread state owns one and the caller owns the other.
        PyErr_SetRaisedException(Py_XNewRef(exception));
        return exception;
    }

    /* Takes the pending exception out, so that checks can call into the
     * interpreter, and tells whether it is the one expected. */
    static bool take_pending(PyObject *expected) noexcept
    {
        PyObject *pending = PyErr_GetRaisedException();
        Py_XDECREF(pending);
        // Only the address is compared after the release, and the object is not read. The result
        // also becomes false when nothing was pending, provided the expected exception is not
        // null.
        return pending == expected;
    }

    // The reference passed in stays with the caller, as the thread state gets one of its own.
    static void put_back(PyObject *exception) noexcept
    {
        PyErr_SetRaisedException(Py_NewRef(exception));
    }

    /* Checks the newest traceback entry of exception; returns a strong ref
     * to its frame's code object. */
    static PyObject *check_newest_entry(PyObject *exception, int32_t line,
                                        const char *file_name)
    {
        ref traceback(PyException_GetTraceback(exception));
        EXPECT_NE(traceback.get(), nullptr);
        if (traceback.get() == nullptr) {
            return nullptr;
        }
        EXPECT_EQ(long_attribute(traceback.get(), "tb_lineno"), line);
        // The frame is borrowed from the traceback and is used only while that is held. The code
        // object fetched from it is a new reference and can be returned after the traceback is
        // released.
        auto *frame =
            reinterpret_cast<PyTracebackObject *>(traceback.get())->tb_frame;
        // The line is checked in three places: the traceback entry, the frame's own calculation
        // and the code object's first line. They have to agree for the report to name the right
        // line.
        EXPECT_EQ(PyFrame_GetLineNumber(frame), line);
        PyObject *code = reinterpret_cast<PyObject *>(PyFrame_GetCode(frame));
        EXPECT_EQ(text_attribute(code, "co_filename"), file_name);
        EXPECT_EQ(text_attribute(code, "co_name"),
                  "init quillmere.core.qmr_vlsir");
        EXPECT_EQ(long_attribute(code, "co_firstlineno"), line);
        return code;
    }

    /* add_traceback with exception pending: checks that the same exception
     * is still pending and its newest entry; leaves it pending and returns a
     * strong ref to that entry's code object. */
    static PyObject *add_entry(PyObject *exception, int32_t line,
                               const char *file_name)
    {
        qmr::add_traceback(line, file_name);
        // The exception is taken out before the checks, since attribute lookups should not run
        // with one pending, and is put back so that another entry can be added to the same chain.
        EXPECT_TRUE(take_pending(exception));
        PyObject *code = check_newest_entry(exception, line, file_name);
        put_back(exception);
        return code;
    }

    /* Takes exception out; the length of its traceback. */
    static Py_ssize_t entries_of(PyObject *exception)
    {
        // Nothing is pending afterwards, so this is the last step for an exception unless it is
        // put back.
        EXPECT_TRUE(take_pending(exception));
        ref traceback(PyException_GetTraceback(exception));
        return traceback_length(traceback.get());
    }
};

TEST_F(AddTraceback, AppendsAnEntryAndCachesItsCode)
{
    struct row {
        raised_by how;
        int32_t line;
        const char *file_name;
    };
    const row rows[] = {
        {raised_by::c_api, 1, "src/quillmere/core/qmr_vlsir"},
        {raised_by::python_code, 27, "src/quillmere/core/qmr_vlsir"},
        {raised_by::c_api, 100000, "another/file.pyx"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::Message() << "line " << r.line);
        reset_code_cache();
        ref exception(raise(r.how));
        ref old_traceback(PyException_GetTraceback(exception.get()));
        // Starts at 0 for an exception raised from C and at 1 for the one raised by the single
        // line of Python code. The call must add exactly one in both cases.
        const int old_length = traceback_length(old_traceback.get());
        const Py_ssize_t old_traceback_refs =
            old_traceback.get() != nullptr ? Py_REFCNT(old_traceback.get())
                                           : 0;

        qmr::add_traceback(r.line, r.file_name);
        ASSERT_TRUE(take_pending(exception.get()));
        /* The new entry holds the old traceback in the exception's place. */
        if (old_traceback.get() != nullptr) {
            EXPECT_EQ(Py_REFCNT(old_traceback.get()), old_traceback_refs);
        }
        ref traceback(PyException_GetTraceback(exception.get()));
        EXPECT_EQ(traceback_length(traceback.get()), old_length + 1);
        if (old_traceback.get() != nullptr && old_traceback.get() != Py_None) {
            // The new entry goes in front of the chain and points to the very object that used to
            // be its head, so older entries are kept and not rebuilt.
            EXPECT_EQ(
                reinterpret_cast<PyObject *>(
                    reinterpret_cast<PyTracebackObject *>(traceback.get())
                        ->tb_next),
                old_traceback.get());
        }
        ref code(check_newest_entry(exception.get(), r.line, r.file_name));
        EXPECT_EQ(cached_lines(), std::vector<int32_t>{r.line});
        ref cached(qmr::find_code_object(r.line));
        EXPECT_EQ(cached.get(), code.get());
    }
}

TEST_F(AddTraceback, ReusesTheCachedCodeForTheSameLine)
{
    const char file_name[] = "src/quillmere/core/qmr_vlsir";
    ref exception(raise(raised_by::c_api));
    ref first(add_entry(exception.get(), 12, file_name));
    const qmr::code_cache_t before = module_globals.code_cache;
    ASSERT_EQ(before.entry_count, 1);
    // Copied by value because the saved struct shares its array with the live cache. Reading the
    // entry through it later would show the current contents, not the earlier ones.
    const code_cache_entry entry_before = before.entries[0];

    ref second(add_entry(exception.get(), 12, file_name));
    EXPECT_EQ(entries_of(exception.get()), 2);
    EXPECT_EQ(second.get(), first.get());

    const qmr::code_cache_t &after = module_globals.code_cache;
    EXPECT_EQ(after.entries, before.entries);
    EXPECT_EQ(after.entry_count, before.entry_count);
    EXPECT_EQ(after.capacity, before.capacity);
    EXPECT_EQ(after.entries[0].code, entry_before.code);
    EXPECT_EQ(after.entries[0].line, entry_before.line);
}

TEST_F(AddTraceback, LineZeroMakesAFreshCodeEachTime)
{
    const char file_name[] = "src/quillmere/core/qmr_vlsir";
    ref exception(raise(raised_by::c_api));
    ref first(add_entry(exception.get(), 0, file_name));
    ref second(add_entry(exception.get(), 0, file_name));
    EXPECT_EQ(entries_of(exception.get()), 2);
    // Both objects are held during the comparison, so a freed first one cannot lend its address to
    // the second. The null check keeps a missing object from counting as a different one.
    ASSERT_NE(first.get(), nullptr);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(module_globals.code_cache.entries, nullptr);
    EXPECT_EQ(module_globals.code_cache.entry_count, 0);
}

/* A namespace holding nothing but __builtins__ must do as well: whatever
 * the frame needs from it, the pending exception must not get in the way. */
TEST_F(AddTraceback, NeedsOnlyBuiltinsInTheNamespace)
{
    use_namespace(false);
    const char file_name[] = "src/quillmere/core/qmr_vlsir";
    ref exception(raise(raised_by::c_api));
    /* A miss that creates the code object, then a hit on the cache. */
    ref first(add_entry(exception.get(), 12, file_name));
    ref second(add_entry(exception.get(), 12, file_name));
    EXPECT_EQ(entries_of(exception.get()), 2);
    EXPECT_EQ(second.get(), first.get());
}

/* When the code object cannot be made, an interrupt goes on unchanged and
 * without the entry, and an ordinary error gives way to the creation's; the
 * saved exception and traceback are released either way. */
TEST_F(AddTraceback, ACodeObjectThatCannotBeMadeKeepsOnlyAnInterrupt)
{
    struct row {
        PyObject *type; /* null: an error raised in Python code */
        bool kept;
    };
    const row rows[] = {
        {PyExc_KeyboardInterrupt, true},
        {PyExc_SystemExit, true},
        {PyExc_RuntimeError, false},
        {nullptr, false},
    };
    const char file_name[] = "src/quillmere/core/qmr_vlsir";
    for (const row &r : rows) {
        SCOPED_TRACE(
            ::testing::Message()
            << (r.type != nullptr
                    ? reinterpret_cast<PyTypeObject *>(r.type)->tp_name
                    : "raised in Python"));
        reset_code_cache();
        if (r.type != nullptr) {
            PyErr_SetString(r.type, "marker");
        }
        // For a type set from C the exception is taken out and then put back, while raise()
        // already leaves its own pending. Either way one reference is held here and one by the
        // thread state when the counts are taken.
        ref exception(r.type != nullptr ? PyErr_GetRaisedException()
                                        : raise(raised_by::python_code));
        if (r.type != nullptr) {
            put_back(exception.get());
        }
        ref traceback(PyException_GetTraceback(exception.get()));
        const Py_ssize_t exception_refs = Py_REFCNT(exception.get());
        const Py_ssize_t traceback_refs =
            traceback.get() != nullptr ? Py_REFCNT(traceback.get()) : 0;
        {
            // Code objects come from the object domain, so the refusal has to be installed there
            // and not in the default domain, which serves the cache's array.
            failing_allocator allocator(PYMEM_DOMAIN_OBJ);
            allocator.armed = true;
            qmr::add_traceback(7, file_name);
            allocator.armed = false;
            EXPECT_GT(allocator.refused, 0);
        }
        PyObject *pending = PyErr_GetRaisedException();
        ASSERT_NE(pending, nullptr);
        if (r.kept) {
            EXPECT_EQ(pending, exception.get());
        }
        else {
            EXPECT_TRUE(
                PyErr_GivenExceptionMatches(pending, PyExc_MemoryError));
        }
        // Must be released before counting: when an interrupt was kept, this is the reference the
        // thread state held, and the expected drop of one appears only once it is gone.
        Py_DECREF(pending);
        /* Only the thread state's reference is gone. */
        EXPECT_EQ(Py_REFCNT(exception.get()), exception_refs - 1);
        ref traceback_after(PyException_GetTraceback(exception.get()));
        EXPECT_EQ(traceback_after.get(), traceback.get());
        if (traceback.get() != nullptr) {
            // The one extra reference is the one held by traceback_after. Anything above that
            // would mean the call had kept the saved traceback.
            EXPECT_EQ(Py_REFCNT(traceback.get()), traceback_refs + 1);
        }
        EXPECT_EQ(module_globals.code_cache.entry_count, 0);
    }
}

/* The allocations of the entry fail from each one on in turn (the frame's
 * function, the frame, the entry itself, and before them the code object's
 * when it is not cached): whichever fails, the statement's exception stays
 * pending as it was, without the entry; once none fails it has the entry. */
TEST_F(AddTraceback, AnEntryThatCannotBeMadeKeepsTheStatementsException)
{
    struct row {
        PyObject *type;
        bool cached;
    };
    const row rows[] = {
        {PyExc_RuntimeError, true},
        {PyExc_KeyboardInterrupt, true},
        {PyExc_KeyboardInterrupt, false},
    };
    const char file_name[] = "src/quillmere/core/qmr_vlsir";
    /* No collection in between: it would move the points. */
    const int gc_was_enabled = PyGC_Disable();
    for (const row &r : rows) {
        SCOPED_TRACE(::testing::Message()
                     << reinterpret_cast<PyTypeObject *>(r.type)->tp_name
                     << (r.cached ? ", code cached" : ", code not cached"));
        int failing_points = 0;
        // Each round lets one more allocation through than the round before. If a call needed
        // four, passes 0 to 3 would each be refused somewhere and passes 4 would complete and end
        // the loop. The limit of 100 only bounds the search.
        for (int passes = 0; passes < 100; ++passes) {
            SCOPED_TRACE(::testing::Message()
                         << passes << " allocations pass");
            reset_code_cache();
            // Storing the code object beforehand, outside the armed section, leaves only the later
            // allocations to fail. The uncached row uses an interrupt, because an ordinary error
            // would give way to the one from creating the code object.
            if (r.cached) {
                ref code(new_code(7));
                ASSERT_NE(code.get(), nullptr);
                qmr::insert_code_object(&module_globals.code_cache, 7,
                                        code.get());
            }
            PyErr_SetString(r.type, "statement");
            ref exception(PyErr_GetRaisedException());
            put_back(exception.get());
            ref before(PyException_GetTraceback(exception.get()));
            int refused = 0;
            {
                failing_allocator allocator(PYMEM_DOMAIN_OBJ);
                allocator.passes = passes;
                allocator.armed = true;
                qmr::add_traceback(7, file_name);
                allocator.armed = false;
                // Copied out because the allocator object ends with this scope, and the count
                // decides below which outcome to expect.
                refused = allocator.refused;
            }
            ASSERT_TRUE(take_pending(exception.get()));
            ref after(PyException_GetTraceback(exception.get()));
            if (refused == 0) {
                EXPECT_EQ(traceback_length(after.get()),
                          traceback_length(before.get()) + 1);
                break;
            }
            ++failing_points;
            EXPECT_EQ(after.get(), before.get());
        }
        // Guards against a loop that ends at once because nothing was refused, in which case the
        // failure checks would never have run.
        EXPECT_GE(failing_points, 3);
    }
    if (gc_was_enabled) {
        PyGC_Enable();
    }
}

} /* namespace */
