#pragma once
// Bit-level reading and writing, most significant bit first.
//
// DataBitInput never reads outside its data: asking for more bits than are left throws
// Core::IOException ("Attempt to read past the end of bit stream") and leaves the
// reader where it was.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Host/Core/DataInput.h"

#pragma GCC visibility push(default)

namespace Quilex::Core {

class DataBitInput {
public:
    // Reads the whole remaining input into the reader.
    explicit DataBitInput(const SP<IDataInput>& input);
    // Reads directly from the caller's bytes, which must outlive the reader.
    DataBitInput(const uint8_t* data, size_t size);

    DataBitInput(const DataBitInput&) = delete;
    DataBitInput& operator=(const DataBitInput&) = delete;

    // Reads n bits (0..64) as an unsigned number; n = 0 gives 0.
    uint64_t ReadBits(unsigned n);
    bool ReadBit() { return ReadBits(1) != 0; }
    // Skips n bits, with the same bounds check as ReadBits.
    void SkipBits(uint64_t n);
    // Peeks without moving.
    uint64_t ShowBits(unsigned n) const;
    // Moves to the next byte boundary (nothing when already on one).
    void ByteAlign();
    bool IsByteAligned() const { return (m_bitPosition & 7) == 0; }
    uint64_t BitsLeft() const { return m_sizeBits - m_bitPosition; }
    uint64_t BitPosition() const { return m_bitPosition; }
    // The byte under the current position (for callers that hand the rest to other code).
    const uint8_t* CurrentByte() const { return m_data + (m_bitPosition >> 3); }

private:
    void Require(uint64_t bits) const;

    std::vector<uint8_t> m_owned;
    const uint8_t* m_data = nullptr;
    uint64_t m_sizeBits = 0;
    uint64_t m_bitPosition = 0;
};

class DataBitOutput {
public:
    explicit DataBitOutput(const SP<IDataOutput>& output);
    ~DataBitOutput();  // flushes; an error while flushing here is swallowed, call Flush()

    DataBitOutput(const DataBitOutput&) = delete;
    DataBitOutput& operator=(const DataBitOutput&) = delete;

    // Writes the low n bits (0..64) of value, most significant first.
    void WriteBits(uint64_t value, unsigned n);
    // Writes whole bytes; when not byte-aligned they are written bit by bit.
    void WriteData(const void* bytes, size_t n);
    // Pads the last byte with zero bits and writes out everything pending.
    void Flush();
    uint64_t BitsWritten() const { return m_bitsWritten; }

private:
    SP<IDataOutput> m_output;
    std::vector<uint8_t> m_pending;
    uint8_t m_current = 0;
    unsigned m_currentBits = 0;
    uint64_t m_bitsWritten = 0;
};

}  // namespace Quilex::Core

#pragma GCC visibility pop
