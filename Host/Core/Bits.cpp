/*
 * Converts between bytes and bit fields of up to 64 bits. The reader works on one contiguous
 * block, and its position moves only after a bounds check has passed. The writer collects bits in
 * m_current, moves full bytes to m_pending and hands them to the output only in Flush, so nothing
 * reaches the output before Flush or the destructor runs.
 */
#include "Host/Core/Bits.h"

#include <glog/logging.h>

#include "Host/Core/Exception.h"

namespace Quilex::Core {

DataBitInput::DataBitInput(const SP<IDataInput>& input) {
    if (input) {
        uint8_t chunk[4096];
        size_t n;
        while ((n = input->Read(chunk, sizeof chunk)) > 0) {
            m_owned.insert(m_owned.end(), chunk, chunk + n);
        }
    }
    // Taken only once the vector has stopped growing, since each insert may move its storage. A
    // null or empty input leaves 0 bits, so reading even one bit throws.
    m_data = m_owned.data();
    m_sizeBits = static_cast<uint64_t>(m_owned.size()) * 8;
}

DataBitInput::DataBitInput(const uint8_t* data, size_t size)
    : m_data(data), m_sizeBits(data ? static_cast<uint64_t>(size) * 8 : 0) {}

void DataBitInput::Require(uint64_t bits) const {
    if (bits > BitsLeft()) {
        Raise(IOException(), "Attempt to read past the end of bit stream");
    }
}

uint64_t DataBitInput::ShowBits(unsigned n) const {
    if (n > 64) {
        Raise(IOException(), "Attempt to read more than 64 bits at once");
    }
    Require(n);
    uint64_t value = 0;
    uint64_t position = m_bitPosition;
    unsigned left = n;
    while (left > 0) {
        const unsigned bitInByte = static_cast<unsigned>(position & 7);
        const unsigned available = 8 - bitInByte;
        const unsigned take = left < available ? left : available;
        const uint8_t byte = m_data[position >> 3];
        // Takes the wanted bits from the top of what is left in this byte. Reading 5 bits at
        // position 6 first takes the low 2 bits of byte 0 (shift 0, mask 3), then the top 3 bits
        // of byte 1 (shift 5, mask 7).
        const unsigned bits = (byte >> (available - take)) & ((1u << take) - 1);
        value = (value << take) | bits;
        position += take;
        left -= take;
    }
    return value;
}

uint64_t DataBitInput::ReadBits(unsigned n) {
    // ShowBits throws before the position changes, so a failed read can be retried with fewer
    // bits.
    const uint64_t value = ShowBits(n);
    m_bitPosition += n;
    return value;
}

void DataBitInput::SkipBits(uint64_t n) {
    Require(n);
    m_bitPosition += n;
}

void DataBitInput::ByteAlign() {
    // At position 13 this gives 3 and moves to 16. The outer mask turns the 8 found on a boundary
    // into 0.
    const uint64_t rest = (8 - (m_bitPosition & 7)) & 7;
    // A stream whose size is whole bytes always has room to reach the next boundary.
    m_bitPosition += rest;
}

DataBitOutput::DataBitOutput(const SP<IDataOutput>& output) : m_output(output) {
    if (!m_output) {
        Raise(IOException(), "DataBitOutput needs an output");
    }
}

DataBitOutput::~DataBitOutput() {
    // An exception leaving a destructor would end the program.
    try {
        Flush();
    } catch (const std::exception& e) {
        LOG(ERROR) << "Bit output lost data while flushing: " << e.what();
    }
}

void DataBitOutput::WriteBits(uint64_t value, unsigned n) {
    if (n > 64) {
        Raise(IOException(), "Attempt to write more than 64 bits at once");
    }
    for (unsigned i = n; i > 0; --i) {
        const unsigned bit = static_cast<unsigned>((value >> (i - 1)) & 1);
        m_current = static_cast<uint8_t>((m_current << 1) | bit);
        if (++m_currentBits == 8) {
            m_pending.push_back(m_current);
            m_current = 0;
            m_currentBits = 0;
        }
    }
    m_bitsWritten += n;
}

void DataBitOutput::WriteData(const void* bytes, size_t n) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    // On a byte boundary the bytes are appended in one go and counted here. Otherwise WriteBits
    // does the counting.
    if (m_currentBits == 0) {
        m_pending.insert(m_pending.end(), data, data + n);
        m_bitsWritten += static_cast<uint64_t>(n) * 8;
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        WriteBits(data[i], 8);
    }
}

void DataBitOutput::Flush() {
    if (m_currentBits > 0) {
        // Three pending bits 101 become 0xA0. The 5 padding bits count as written, so flushing in
        // mid-stream changes where later fields start.
        m_pending.push_back(static_cast<uint8_t>(m_current << (8 - m_currentBits)));
        m_bitsWritten += 8 - m_currentBits;
        m_current = 0;
        m_currentBits = 0;
    }
    if (!m_pending.empty()) {
        std::vector<uint8_t> out;
        // Emptied before the write, so if Write throws, a later Flush or the destructor does not
        // send the same bytes twice.
        out.swap(m_pending);
        m_output->Write(out.data(), out.size());
    }
}

}  // namespace Quilex::Core
