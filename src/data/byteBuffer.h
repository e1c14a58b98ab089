#pragma once
#include "platform/prefault.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <sys/mman.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

// Every data block: a channel's received bytes, the send data, custom send and trigger data.
//
// The part of the std::vector<uint8_t> interface the code uses, over a block that grows without
// copying what it holds: small blocks live on the heap, and from kMappedFrom on a block is its
// own mapping, which grows by remapping its pages (mremap) rather than copying them. A channel
// buffer of hundreds of megabytes then doubles in microseconds where a vector copied all of it
// in the middle of a pass. (glibc's realloc remaps only blocks above its mmap threshold, which
// moves up to 32 MiB as blocks are freed, so the mapping is made here, not left to it.)
class ByteBuffer {
public:
    using value_type = uint8_t;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using reference = uint8_t&;
    using const_reference = const uint8_t&;
    using pointer = uint8_t*;
    using const_pointer = const uint8_t*;
    using iterator = uint8_t*;
    using const_iterator = const uint8_t*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    // From this capacity on a block is a mapping of its own. Low, so that a buffer leaves the
    // heap before a copy costs anything: 100 channel buffers copied out of the heap at 128 KiB
    // each stalled a pass by 12 ms (the copies fault in every fresh page at once).
    static constexpr size_t kMappedFrom = size_t(16) << 10;

    ByteBuffer() noexcept = default;
    explicit ByteBuffer(size_t count) { resize(count); }
    ByteBuffer(size_t count, uint8_t value) { assign(count, value); }
    ByteBuffer(std::initializer_list<uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
    template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
    ByteBuffer(It first, It last) {
        assign(first, last);
    }
    ByteBuffer(const ByteBuffer& other) { assign(other.begin(), other.end()); }
    // Tests and peers hold plain vectors; a copy either way.
    ByteBuffer(const std::vector<uint8_t>& v) { assign(v.begin(), v.end()); }
    operator std::vector<uint8_t>() const { return std::vector<uint8_t>(begin(), end()); }
    ByteBuffer(ByteBuffer&& other) noexcept
        : bytes(other.bytes), count(other.count), room(other.room), faulted(other.faulted) {
        other.bytes = nullptr;
        other.count = other.room = other.faulted = 0;
    }
    ~ByteBuffer() { Release(bytes, room); }

    ByteBuffer& operator=(const ByteBuffer& other) {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        swap(other);
        other.clear();
        return *this;
    }
    ByteBuffer& operator=(std::initializer_list<uint8_t> list) {
        assign(list.begin(), list.end());
        return *this;
    }

    uint8_t* data() noexcept { return bytes; }
    const uint8_t* data() const noexcept { return bytes; }
    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    size_t capacity() const noexcept { return room; }
    static constexpr size_t max_size() noexcept { return size_t(PTRDIFF_MAX); }

    iterator begin() noexcept { return bytes; }
    iterator end() noexcept { return bytes + count; }
    const_iterator begin() const noexcept { return bytes; }
    const_iterator end() const noexcept { return bytes + count; }
    const_iterator cbegin() const noexcept { return bytes; }
    const_iterator cend() const noexcept { return bytes + count; }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    uint8_t& operator[](size_t i) noexcept { return bytes[i]; }
    const uint8_t& operator[](size_t i) const noexcept { return bytes[i]; }
    uint8_t& front() noexcept { return bytes[0]; }
    const uint8_t& front() const noexcept { return bytes[0]; }
    uint8_t& back() noexcept { return bytes[count - 1]; }
    const uint8_t& back() const noexcept { return bytes[count - 1]; }

    void reserve(size_t capacity) {
        if (capacity > room)
            Regrow(capacity);
    }
    void shrink_to_fit();
    void clear() noexcept { count = 0; }
    void resize(size_t n) { resize(n, 0); }
    void resize(size_t n, uint8_t value) {
        if (n > count) {
            Room(n);
            std::memset(bytes + count, value, n - count);
        }
        count = n;
    }
    void push_back(uint8_t value) {
        if (count == room)
            Room(count + 1);
        bytes[count++] = value;
    }
    void pop_back() noexcept { --count; }

    void assign(size_t n, uint8_t value) {
        count = 0;
        resize(n, value);
    }
    template <class It>
    void assign(It first, It last) {
        count = 0;
        insert(end(), first, last);
    }

    // Inserting before pos; answers the position of the first inserted byte.
    template <class It, class = std::enable_if_t<!std::is_integral_v<It>>>
    iterator insert(const_iterator pos, It first, It last) {
        const size_t at = size_t(pos - bytes);
        if constexpr (std::is_base_of_v<std::random_access_iterator_tag,
                                        typename std::iterator_traits<It>::iterator_category>) {
            const size_t n = size_t(last - first);
            if (n == 0)
                return bytes + at;
            if constexpr (std::is_pointer_v<It>) {
                // The source may lie inside this block, which a growth or the opening of the
                // gap would move.
                const auto* src = reinterpret_cast<const uint8_t*>(&*first);
                if (bytes != nullptr && src >= bytes && src < bytes + count) {
                    const ByteBuffer copy(first, last);
                    return insert(pos, copy.begin(), copy.end());
                }
            }
            Open(at, n);
            std::copy(first, last, bytes + at);
        } else {
            ByteBuffer gathered;
            for (; first != last; ++first)
                gathered.push_back(static_cast<uint8_t>(*first));
            return insert(bytes + at, gathered.begin(), gathered.end());
        }
        return bytes + at;
    }
    iterator insert(const_iterator pos, size_t n, uint8_t value) {
        const size_t at = size_t(pos - bytes);
        Open(at, n);
        std::memset(bytes + at, value, n);
        return bytes + at;
    }
    iterator insert(const_iterator pos, uint8_t value) { return insert(pos, size_t(1), value); }
    iterator insert(const_iterator pos, std::initializer_list<uint8_t> list) {
        return insert(pos, list.begin(), list.end());
    }
    // Appends n bytes from src (which must not lie inside this buffer's free room).
    void append(const uint8_t* src, size_t n) { insert(end(), src, src + n); }
    // Room for `more` bytes after the end, and the part of it whose pages the appends would
    // still fault in: the caller may fault [*from, *from + answer) in itself (on any thread)
    // before the buffer next changes. 0: nothing to do.
    size_t ReserveAhead(size_t more, uint8_t** from);

    iterator erase(const_iterator first, const_iterator last) noexcept {
        const size_t at = size_t(first - bytes), n = size_t(last - first);
        if (n > 0)
            std::memmove(bytes + at, bytes + at + n, count - at - n);
        count -= n;
        return bytes + at;
    }
    iterator erase(const_iterator pos) noexcept { return erase(pos, pos + 1); }

    void swap(ByteBuffer& other) noexcept {
        std::swap(bytes, other.bytes);
        std::swap(count, other.count);
        std::swap(room, other.room);
        std::swap(faulted, other.faulted);
    }
    friend void swap(ByteBuffer& a, ByteBuffer& b) noexcept { a.swap(b); }

    friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) noexcept {
        return a.count == b.count && (a.count == 0 || std::memcmp(a.bytes, b.bytes, a.count) == 0);
    }
    friend bool operator==(const ByteBuffer& a, const std::vector<uint8_t>& b) noexcept {
        return a.count == b.size() && (a.count == 0 || std::memcmp(a.bytes, b.data(), a.count) == 0);
    }
    friend std::strong_ordering operator<=>(const ByteBuffer& a, const ByteBuffer& b) noexcept {
        const int c = a.count == 0 || b.count == 0 ? 0 : std::memcmp(a.bytes, b.bytes, std::min(a.count, b.count));
        if (c != 0)
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        return a.count <=> b.count;
    }

private:
    // Room for at least n bytes, doubling so that appends cost amortized constant time.
    void Room(size_t n) {
        if (n > room)
            Regrow(std::max(n, room * 2));
    }
    // Moves [at, count) up by n bytes, growing as needed.
    void Open(size_t at, size_t n) {
        Room(count + n);
        if (count + n > faulted)
            FaultIn(count + n);
        if (at < count)
            std::memmove(bytes + at + n, bytes + at, count - at);
        count += n;
    }
    void Regrow(size_t capacity);
    void FaultIn(size_t upTo);
    static void Release(uint8_t* block, size_t room) noexcept;

    uint8_t* bytes = nullptr;
    size_t count = 0;
    size_t room = 0;
    size_t faulted = 0; // a mapping's pages below this are in (a heap block: its room)
};

namespace byte_buffer_detail {
inline size_t PageSize() {
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    return page;
}

inline size_t RoundToPages(size_t n) {
    const size_t page = PageSize();
    return (n + page - 1) / page * page;
}

inline bool Mapped(size_t room) {
    return room >= ByteBuffer::kMappedFrom;
}

// A mapping's pages are faulted in ahead of the appends, this much at a time: one system call
// instead of a fault per page. (Transparent huge pages were tried: on the virtual machines we
// measure on, a fresh 2 MiB page costs more than 512 small ones, and the rate halved.)
constexpr size_t kFaultStep = size_t(256) << 10;
constexpr size_t kLargeFaultStep = size_t(2) << 20;
constexpr size_t kLargeFrom = size_t(4) << 20;

} // namespace byte_buffer_detail

inline size_t ByteBuffer::ReserveAhead(size_t more, uint8_t** from) {
    using namespace byte_buffer_detail;
    Room(count + more);
    if (!Mapped(room)) {
        faulted = room;
        return 0;
    }
    if (count + more <= faulted)
        return 0;
    // Small steps: many buffers that grow in step would otherwise fault in 2 MiB each in one pass.
    const size_t end = std::min(room, (count + more + kFaultStep - 1) / kFaultStep * kFaultStep);
    const size_t at = faulted / PageSize() * PageSize();
    faulted = end;
    *from = bytes + at;
    return end - at;
}

inline void ByteBuffer::FaultIn(size_t upTo) {
    using namespace byte_buffer_detail;
    if (!Mapped(room)) {
        faulted = room;
        return;
    }
    const size_t step = room >= kLargeFrom ? kLargeFaultStep : kFaultStep;
    const size_t end = std::min(room, (upTo + step - 1) / step * step);
    const size_t from = faulted / PageSize() * PageSize();
    if (end > from)
        platform::PrefaultPages(bytes + from, end - from);
    faulted = end;
}


inline void ByteBuffer::Regrow(size_t capacity) {
    if (capacity > max_size())
        throw std::bad_alloc();
    uint8_t* block = nullptr;
    size_t newRoom = capacity;
    if (byte_buffer_detail::Mapped(capacity)) {
        newRoom = byte_buffer_detail::RoundToPages(capacity);
        void* p = MAP_FAILED;
        if (byte_buffer_detail::Mapped(room)) {
            // The pages move to a larger range of addresses; nothing is copied.
            p = ::mremap(bytes, room, newRoom, MREMAP_MAYMOVE);
        } else {
            p = ::mmap(nullptr, newRoom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED && count > 0)
                std::memcpy(p, bytes, count); // below kMappedFrom: a small copy, once
            if (p != MAP_FAILED)
                std::free(bytes);
        }
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        block = static_cast<uint8_t*>(p);
        if (!byte_buffer_detail::Mapped(room))
            faulted = count; // the copy touched these; the rest is fresh
    } else if (byte_buffer_detail::Mapped(room)) { // shrinking out of a mapping
        block = static_cast<uint8_t*>(std::malloc(capacity));
        if (block == nullptr)
            throw std::bad_alloc();
        if (count > 0)
            std::memcpy(block, bytes, std::min(count, capacity));
        ::munmap(bytes, room);
    } else {
        block = static_cast<uint8_t*>(std::realloc(bytes, capacity));
        if (block == nullptr)
            throw std::bad_alloc();
    }
    bytes = block;
    room = newRoom;
    count = std::min(count, room);
    faulted = byte_buffer_detail::Mapped(room) ? std::min(faulted, room) : room;
}

inline void ByteBuffer::shrink_to_fit() {
    if (count == room)
        return;
    if (count == 0) {
        Release(bytes, room);
        bytes = nullptr;
        room = faulted = 0;
        return;
    }
    if (byte_buffer_detail::Mapped(room) && byte_buffer_detail::RoundToPages(count) == room)
        return;
    Regrow(count);
}

inline void ByteBuffer::Release(uint8_t* block, size_t room) noexcept {
    if (block == nullptr)
        return;
    if (byte_buffer_detail::Mapped(room))
        ::munmap(block, room);
    else
        std::free(block);
}

// How a buffer is shown and entered: the item index of a view-mode selector.
enum ViewMode : int { kViewHex = 0, kViewDecimal = 1, kViewAscii = 2 };

// The three items of every view-mode selector, in order (the custom send window's trigger
// and answer selectors use the half-width parenthesis form).
// The same in either language in project files; the selectors show them translated (context "ViewMode").
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif
inline constexpr const char* kViewModeItems[3] = {QT_TRANSLATE_NOOP("ViewMode", "バイナリ（16進)"),
                                                  QT_TRANSLATE_NOOP("ViewMode", "バイナリ(10進)"),
                                                  QT_TRANSLATE_NOOP("ViewMode", "テキスト(ASCII)")};
inline constexpr const char* kViewModeItemsHalfWidth[3] = {QT_TRANSLATE_NOOP("ViewMode", "バイナリ(16進)"),
                                                           QT_TRANSLATE_NOOP("ViewMode", "バイナリ(10進)"),
                                                           QT_TRANSLATE_NOOP("ViewMode", "テキスト(ASCII)")};
