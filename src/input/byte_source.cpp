#include "input/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/aligned_alloc.h"
#include "platform/http.h"

namespace morvent {

int SlotCountForCacheSize(int c) {
    if (c < 0)
        c = 0;
    if (c > 9)
        c = 9;
    return c < 4 ? 8 * c + 16 : 16 * c - 16;
}

bool IsUrlPath(std::string_view path) {
    // Case-sensitive, as the player always was: "HTTP://x" names a local file.
    return path.starts_with("http://") || path.starts_with("https://");
}

namespace {

std::unique_ptr<http::HttpStream> OpenUrl(const std::string& url,
                                          const std::atomic<bool>* closing) {
    http::OpenOptions options;
    options.userAgent = "Morvent Player";
    // Close must not wait a whole network timeout for a loader stuck in a read.
    options.keepGoing = [closing] { return !closing->load(); };
    auto stream = http::Open(url, options);
    if (!stream)
        return nullptr;
    return std::move(stream.value());
}

}  // namespace

ByteSource::~ByteSource() {
    Close();
}

bool ByteSource::Open(const std::string& path, int slotCount, int preloadAmount, int readMultiplier,
                      bool direct) {
    Close();
    m_preloadAmount = preloadAmount;
    m_readMultiplier = readMultiplier;
    m_path = path;
    if (IsUrlPath(path)) {
        m_closing = false;
        auto stream = OpenUrl(path, &m_closing);
        if (!stream)
            return false;
        m_http = std::move(stream);
        std::int64_t size = m_http->Size();
        // The size is only a bound for the readers: without one from the
        // server, reads past the real end simply load nothing.
        m_size = size > 0 ? static_cast<std::uint64_t>(size) : kUnknownUrlSize;
        m_position = 0;
        m_kind = Kind::Url;
    } else {
        int fd = -1;
        bool isDirect = false;
        // O_NONBLOCK until the file is known to be a regular one: opening a
        // named pipe would otherwise wait for a writer that may never come.
        if (direct) {
            fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC | O_NONBLOCK);
            isDirect = fd >= 0;
        }
        if (fd < 0)
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        m_fd = fd;
        m_direct = isDirect;
        m_size = static_cast<std::uint64_t>(st.st_size);
        m_kind = Kind::File;
    }
    if (!Start(slotCount)) {
        Close();
        return false;
    }
    return true;
}

bool ByteSource::OpenMemory(std::vector<std::uint8_t> bytes, int slotCount) {
    Close();
    m_preloadAmount = 0;
    m_memory = std::move(bytes);
    m_size = m_memory.size();
    m_kind = Kind::Memory;
    if (!Start(slotCount)) {
        Close();
        return false;
    }
    return true;
}

bool ByteSource::Start(int slotCount) {
    slotCount = std::clamp(slotCount, kMinSlots, kMaxSlots);
    m_blocks =
        static_cast<std::uint8_t*>(AllocLarge(static_cast<std::size_t>(slotCount) * kBlockSize));
    if (!m_blocks)
        return false;
    m_slots.assign(static_cast<std::size_t>(slotCount), Slot{});
    for (int i = 0; i < slotCount; ++i)
        m_slots[i].buffer = m_blocks + static_cast<std::size_t>(i) * kBlockSize;
    m_useCounter = 0;
    m_loaderReads = 0;
    m_readAhead = std::clamp(m_preloadAmount, 0, slotCount / 4);
    m_lastBlock = -2;
    m_aheadUpTo = -1;
    m_streak = 0;
    m_loader =
        std::make_unique<WorkerThread>([this](const WorkerThread::Token& t) { LoaderLoop(t); });
    m_loader->SetPriority(kPriorityAboveNormal);
    m_loader->Resume();
    return true;
}

void ByteSource::Close() {
    m_closing = true;
    if (m_loader) {
        m_loader->RequestStop();
        m_loaderWake.notify_all();
        m_loader->Join();
        m_loader.reset();
    }
    m_http.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_memory.clear();
    m_memory.shrink_to_fit();
    m_slots.clear();
    if (m_blocks) {
        FreeLarge(m_blocks);
        m_blocks = nullptr;
    }
    m_kind = Kind::None;
    m_size = 0;
    m_position = 0;
    m_direct = false;
}

void ByteSource::LoaderLoop(const WorkerThread::Token& token) {
    std::unique_lock lock(m_slotLock);
    while (token.KeepRunning()) {
        int first = -1;
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i].state == SlotState::Requested) {
                first = static_cast<int>(i);
                break;
            }
        }
        if (first < 0) {
            // Readers signal every request; the timeout only bounds how long a
            // stop request can go unseen.
            m_loaderWake.wait_for(lock, std::chrono::milliseconds(10));
            continue;
        }
        // A run of slots that hold consecutive requested blocks is one
        // contiguous buffer, so it is fetched with one read.
        int last = first;
        m_slots[first].state = SlotState::Loading;
        while (static_cast<std::size_t>(last + 1) < m_slots.size() &&
               m_slots[last + 1].state == SlotState::Requested &&
               m_slots[last].block != INT32_MAX &&
               m_slots[last + 1].block == m_slots[last].block + 1) {
            ++last;
            m_slots[last].state = SlotState::Loading;
        }
        LoadRun(lock, first, last);
    }
}

void ByteSource::LoadRun(std::unique_lock<std::mutex>& lock, int first, int last) {
    std::uint8_t* buffer = m_slots[first].buffer;
    std::uint64_t offset = static_cast<std::uint64_t>(m_slots[first].block) << kBlockShift;
    std::size_t length = static_cast<std::size_t>(last - first + 1) * kBlockSize;
    lock.unlock();
    std::size_t got = RawRead(buffer, offset, length);
    ++m_loaderReads;
    lock.lock();
    // Each slot keeps how many of its bytes arrived, so a short read never
    // passes stale bytes off as data.
    for (int i = first; i <= last; ++i) {
        std::size_t start = static_cast<std::size_t>(i - first) * kBlockSize;
        std::size_t valid = got > start ? std::min(got - start, kBlockSize) : 0;
        m_slots[i].valid = static_cast<std::uint32_t>(valid);
        m_slots[i].state = valid > 0 ? SlotState::Loaded : SlotState::Failed;
    }
    m_slotChanged.notify_all();
}

std::size_t ByteSource::RawRead(std::uint8_t* buffer, std::uint64_t offset, std::size_t length) {
    if (offset >= m_size || length == 0)
        return 0;
    std::size_t inside = length;
    if (length > m_size - offset)
        inside = static_cast<std::size_t>(m_size - offset);
    // Unbuffered transfers must keep their aligned length; the kernel stops
    // at the end of the file by itself.
    if (!(m_kind == Kind::File && m_direct))
        length = inside;
    switch (m_kind) {
        case Kind::None:
            return 0;
        case Kind::Memory:
            std::memcpy(buffer, m_memory.data() + offset, length);
            return length;
        case Kind::Url: {
            std::lock_guard g(m_positionLock);
            if (!m_http)
                return 0;
            if (m_position != offset) {
                if (!m_http->Seek(offset))
                    return 0;
                m_position = offset;
            }
            std::size_t done = 0;
            while (done < length) {
                std::int64_t n = m_http->Read(buffer + done, length - done);
                if (n < 0)
                    m_position = ~0ull;  // after an error only a fresh request helps
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
                m_position += static_cast<std::uint64_t>(n);
            }
            return done;
        }
        case Kind::File:
            break;
    }
    // pread keeps no shared position, so the loader and uncached readers never
    // need to seek or lock around each other.
    std::size_t done = 0;
    bool retried = false;
    while (done < length) {
        ssize_t n = ::pread(m_fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL && m_direct && !retried) {
            // The file system accepted O_DIRECT at open but refuses this
            // transfer: go on with ordinary reads for the rest of the medium.
            std::lock_guard g(m_fdLock);
            if (m_direct) {
                int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    ::dup2(fd, m_fd);
                    ::close(fd);
                    m_direct = false;
                }
            }
            retried = true;
            continue;
        }
        break;
    }
    return std::min(done, inside);
}

int ByteSource::FindOrRequest(std::int32_t block) {
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        Slot& s = m_slots[i];
        if (s.block == block && (s.state == SlotState::Loaded || s.state == SlotState::Requested ||
                                 s.state == SlotState::Loading)) {
            if (s.state == SlotState::Loaded)
                s.stamp = m_useCounter;
            return static_cast<int>(i);
        }
    }
    int chosen = -1;
    std::uint64_t best = m_useCounter;
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        Slot& s = m_slots[i];
        if (s.pinned)
            continue;
        if (s.state == SlotState::Free || s.state == SlotState::Failed) {
            chosen = static_cast<int>(i);
            break;
        }
        // Ties go to the later slot.
        if (s.state == SlotState::Loaded && s.stamp <= best) {
            best = s.stamp;
            chosen = static_cast<int>(i);
        }
    }
    if (chosen < 0)
        return -1;
    Slot& s = m_slots[chosen];
    s.block = block;
    s.state = SlotState::Requested;
    m_newRequests = true;
    s.stamp = m_useCounter;
    s.valid = 0;
    return chosen;
}

bool ByteSource::Read(void* buffer, std::uint64_t offset, std::size_t length) {
    if (length == 0 || !IsOpen() || offset >= m_size)
        return false;
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Bytes past the end are not part of the medium; hand back zeros for them
    // rather than whatever the buffer held.
    std::size_t inside = length;
    if (length > m_size - offset) {
        inside = static_cast<std::size_t>(m_size - offset);
        std::memset(out + inside, 0, length - inside);
    }
    std::uint64_t end = offset + inside;  // exclusive
    std::int64_t firstBlock = static_cast<std::int64_t>(offset >> kBlockShift);
    std::int64_t lastBlock = static_cast<std::int64_t>((end - 1) >> kBlockShift);
    if (lastBlock > INT32_MAX)
        return false;
    // Blocks are requested a batch at a time, so that a long read becomes one
    // run for the loader, while the batch never needs more than half the cache.
    std::int64_t batchMax =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(m_slots.size()) / 2);
    std::lock_guard request(m_requestLock);
    for (std::int64_t b0 = firstBlock; b0 <= lastBlock; b0 += batchMax) {
        std::int64_t b1 = std::min(lastBlock, b0 + batchMax - 1);
        std::vector<int> slots;
        slots.reserve(static_cast<std::size_t>(b1 - b0 + 1));
        std::unique_lock lock(m_slotLock);
        for (std::int64_t b = b0; b <= b1; ++b) {
            int s = FindOrRequest(static_cast<std::int32_t>(b));
            if (s < 0) {
                for (int p : slots) m_slots[p].pinned = false;
                return false;
            }
            m_slots[s].pinned = true;
            slots.push_back(s);
        }
        if (b1 == lastBlock)
            RequestAhead(firstBlock, lastBlock);
        if (m_newRequests) {
            m_newRequests = false;
            m_loaderWake.notify_one();
        }
        // Blocks the loader has not started on are loaded here: waiting for
        // another thread to be scheduled costs more than the read itself when
        // the machine is busy. The loader keeps the blocks ahead coming.
        for (std::size_t k = 0; k < slots.size(); ++k) {
            int first = slots[k];
            if (m_slots[first].state != SlotState::Requested)
                continue;
            // Take the whole run that starts here, blocks requested ahead
            // included, as the loader would.
            int last = first;
            m_slots[first].state = SlotState::Loading;
            while (static_cast<std::size_t>(last + 1) < m_slots.size() &&
                   m_slots[last + 1].state == SlotState::Requested &&
                   m_slots[last + 1].block == m_slots[last].block + 1) {
                ++last;
                m_slots[last].state = SlotState::Loading;
            }
            LoadRun(lock, first, last);
        }
        bool ok = true;
        for (std::size_t k = 0; k < slots.size(); ++k) {
            Slot& s = m_slots[slots[k]];
            m_slotChanged.wait(
                lock, [&] { return s.state == SlotState::Loaded || s.state == SlotState::Failed; });
            std::uint64_t blockStart = static_cast<std::uint64_t>(b0 + static_cast<std::int64_t>(k))
                                       << kBlockShift;
            std::uint64_t from = std::max(offset, blockStart);
            std::uint64_t to = std::min(end, blockStart + kBlockSize);
            if (ok && s.state == SlotState::Loaded && blockStart + s.valid >= to) {
                std::memcpy(out + (from - offset), s.buffer + (from - blockStart),
                            static_cast<std::size_t>(to - from));
                ++m_useCounter;
            } else {
                ok = false;
            }
        }
        for (int p : slots) m_slots[p].pinned = false;
        if (!ok)
            return false;
    }
    return true;
}

void ByteSource::RequestAhead(std::int64_t firstBlock, std::int64_t lastBlock) {
    bool sequential = firstBlock == m_lastBlock || firstBlock == m_lastBlock + 1;
    m_streak = sequential ? m_streak + (lastBlock - m_lastBlock) : 0;
    m_lastBlock = lastBlock;
    if (!sequential) {
        m_aheadUpTo = lastBlock;
        return;
    }
    // Keep the next blocks of a reader that has gone on through a few blocks
    // in order coming, half a window at a time, so that the loader fetches
    // them as one run while the reader copies. Header reads that stay inside
    // a block or two fetch nothing extra.
    if (m_readAhead <= 0 || m_streak < 2 || lastBlock + m_readAhead / 2 < m_aheadUpTo)
        return;
    std::int64_t endBlock = static_cast<std::int64_t>((m_size - 1) >> kBlockShift);
    std::int64_t from = std::max(lastBlock, m_aheadUpTo) + 1;
    std::int64_t to = std::min({lastBlock + m_readAhead, endBlock, std::int64_t{INT32_MAX}});
    for (std::int64_t b = from; b <= to; ++b) {
        if (FindOrRequest(static_cast<std::int32_t>(b)) < 0)
            break;
        m_aheadUpTo = b;
    }
}

bool ByteSource::ReadUncached(void* buffer, std::uint64_t offset, std::size_t length) {
    if (length == 0 || length > kMaxUncachedRead || !IsOpen() || offset >= m_size)
        return false;
    if (length > m_size - offset)
        return false;
    if (m_kind != Kind::File || !m_direct)
        return RawRead(static_cast<std::uint8_t*>(buffer), offset, length) == length;
    // Unbuffered reads need whole aligned blocks into aligned memory.
    std::uint64_t start = offset >> kBlockShift << kBlockShift;
    std::uint64_t span = (((offset + length - 1) >> kBlockShift) - (offset >> kBlockShift) + 1)
                         << kBlockShift;
    auto* temp = static_cast<std::uint8_t*>(AllocLarge(static_cast<std::size_t>(span)));
    if (!temp)
        return false;
    std::size_t got = RawRead(temp, start, static_cast<std::size_t>(span));
    bool ok = got >= offset - start + length;
    if (ok)
        std::memcpy(buffer, temp + (offset - start), length);
    FreeLarge(temp);
    return ok;
}

void ByteSource::WaitIdle() {
    std::unique_lock lock(m_slotLock);
    m_slotChanged.wait(lock, [&] {
        for (const Slot& s : m_slots) {
            if (s.state == SlotState::Requested || s.state == SlotState::Loading)
                return false;
        }
        return true;
    });
}

}  // namespace morvent
