#include "Host/Core/Packet.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"

namespace Quilex {
namespace {

// A view of a packet's payload that keeps the packet's buffer referenced.
class PacketPayload : public RefCounted<IBlob> {
public:
    explicit PacketPayload(SP<const IDataPacket> owner, uint8_t* data, size_t size)
        : m_owner(std::move(owner)), m_data(data), m_size(size) {}

    uint8_t* GetData() override { return m_data; }
    const uint8_t* GetDataConst() const override { return m_data; }
    size_t GetSize() const override { return m_size; }

private:
    SP<const IDataPacket> m_owner;
    uint8_t* m_data;
    size_t m_size;
};

class DataPacket;

}  // namespace

struct DataPacketPool::State {
    // Enough for a host that holds a few packets per stream ahead; packets let go beyond
    // it are freed rather than kept.
    static constexpr size_t MAX_IDLE = 64;

    // What `ready` holds once the pool is gone: no object is parked there any more.
    static DataPacket* Closed() { return reinterpret_cast<DataPacket*>(uintptr_t{1}); }

    // A host that lets each packet go before it reads the next one finds the object it
    // let go here, taken and given back without a lock; the idle list behind the lock
    // holds the rest.
    std::atomic<DataPacket*> ready{nullptr};
    std::mutex lock;
    std::vector<DataPacket*> idle;
    bool open = true;
};

namespace {

class DataPacket : public IDataPacket {
public:
    DataPacket(FF::PacketPtr packet, MediaType type, avTime pts, avTime dts, avTime duration,
               std::shared_ptr<DataPacketPool::State> pool = nullptr)
        : m_packet(std::move(packet)), m_pool(std::move(pool)) {
        SetTimes(type, pts, dts, duration);
    }

    long AddRef() const override { return m_refCount.AddRefImpl(); }
    long GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    long Release() const override {
        // The usual case of a host holding the only reference: no other thread can take
        // one, so the count needs no atomic read-modify-write.
        if (m_refCount.GetRefCountImpl() == 1) {
            m_refCount.SetUnreferencedImpl();
            const_cast<DataPacket*>(this)->Recycle();
            return 0;
        }
        const long left = m_refCount.ReleaseImpl();
        if (left == 0) {
            const_cast<DataPacket*>(this)->Recycle();
        }
        return left;
    }

    Index GetStreamIndex() const override { return static_cast<Index>(m_packet->stream_index); }
    avTime GetPts() const override { return m_pts; }
    avTime GetDts() const override { return m_dts; }
    avTime GetDuration() const override { return m_duration; }
    avTime GetPacketTime() const override { return m_pts != AV_NOPTS_VALUE ? m_pts : m_dts; }
    MediaType GetMediaType() const override { return m_type; }
    bool IsKeyFrame() const override { return (m_packet->flags & AV_PKT_FLAG_KEY) != 0; }
    SP<IBlob> GetData() const override {
        return MakeRef<PacketPayload>(SP<const IDataPacket>(this), m_packet->data,
                                      static_cast<size_t>(m_packet->size > 0 ? m_packet->size : 0));
    }
    int32_t GetDataSize() const override { return m_packet->size; }
    const AVPacket* GetAVPacket() const override { return m_packet.get(); }

    // An idle object's count is 0 and only its taker holds it: the reference it hands
    // out is the first.
    SP<IDataPacket> FirstReference() {
        m_refCount.SetFirstReferenceImpl();
        return SP<IDataPacket>(this, false);
    }

    // Refills an idle packet object from the pool.
    void Fill(AVPacket& source, MediaType type, avTime pts, avTime dts, avTime duration) {
        av_packet_move_ref(m_packet.get(), &source);
        SetTimes(type, pts, dts, duration);
    }

private:
    void SetTimes(MediaType type, avTime pts, avTime dts, avTime duration) {
        m_type = type;
        m_pts = pts;
        m_dts = dts;
        m_duration = duration;
    }

    // The last reference went: a pooled object drops its payload and goes back idle while
    // its pool lives and has room; any other is destroyed.
    void Recycle() {
        if (m_pool) {
            av_packet_unref(m_packet.get());
            DataPacket* empty = nullptr;
            if (m_pool->ready.compare_exchange_strong(empty, this, std::memory_order_release,
                                                      std::memory_order_relaxed)) {
                return;
            }
            std::unique_lock guard(m_pool->lock);
            if (m_pool->open && m_pool->idle.size() < DataPacketPool::State::MAX_IDLE) {
                m_pool->idle.push_back(this);
                return;
            }
        }
        delete this;  // the last reference is gone: nothing can reach the object any more
    }

    RefCountImpl m_refCount;
    FF::PacketPtr m_packet;
    std::shared_ptr<DataPacketPool::State> m_pool;
    MediaType m_type{};
    avTime m_pts = AV_NOPTS_VALUE;
    avTime m_dts = AV_NOPTS_VALUE;
    avTime m_duration = AV_NOPTS_VALUE;
};

}  // namespace

SP<IDataPacket> DataPacketFF::Create(AVPacket* packet, MediaType type, avTime pts, avTime dts,
                                     avTime duration) {
    FF::PacketPtr owned(packet);
    if (!owned) {
        return nullptr;
    }
    return MakeRef<DataPacket>(std::move(owned), type, pts, dts, duration);
}

DataPacketPool::DataPacketPool() : m_state(std::make_shared<State>()) {
    m_state->idle.reserve(State::MAX_IDLE);  // letting a packet go never allocates
}

DataPacketPool::~DataPacketPool() {
    std::vector<DataPacket*> idle;
    {
        std::unique_lock guard(m_state->lock);
        m_state->open = false;  // packets still out are destroyed when let go
        idle.swap(m_state->idle);
    }
    // From here on a packet let go finds the slot taken and the pool closed.
    DataPacket* parked = m_state->ready.exchange(State::Closed(), std::memory_order_acquire);
    delete parked;
    for (DataPacket* packet : idle) {
        delete packet;  // unreferenced objects the pool kept for reuse
    }
}

SP<IDataPacket> DataPacketPool::Take(AVPacket& source, MediaType type, avTime pts, avTime dts,
                                     avTime duration) {
    // Only the pool's owner takes, never while the pool closes, and a packet let go parks
    // only in an empty slot: an object seen there stays until it is taken, so a load and
    // a store do what an exchange would.
    DataPacket* reused = m_state->ready.load(std::memory_order_acquire);
    if (reused) {
        m_state->ready.store(nullptr, std::memory_order_relaxed);
    } else {
        std::unique_lock guard(m_state->lock);
        if (!m_state->idle.empty()) {
            reused = m_state->idle.back();
            m_state->idle.pop_back();
        }
    }
    if (reused) {
        reused->Fill(source, type, pts, dts, duration);
        return reused->FirstReference();
    }
    FF::PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return nullptr;
    }
    av_packet_move_ref(packet.get(), &source);
    return MakeRef<DataPacket>(std::move(packet), type, pts, dts, duration, m_state);
}

}  // namespace Quilex
