#pragma once
// FGK secondary decompression of a VCDIFF section (secondary id 16): one-pass adaptive Huffman
// coding of byte values. The payload is the codes of the section's bytes and zero padding to the
// byte; it has no header.
//
// A VcdiffFgk is the model of one section kind (data, instructions or addresses) for a whole
// delta: each section of that kind continues where the previous one stopped, however many windows
// (or raw sections of the kind) lie between them. Its size is fixed (at most 256 leaves and 255
// inner nodes) whatever the input.
//
// Thread contract: one object belongs to one decoder and its thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class VcdiffBitReader;

class VcdiffFgk {
public:
    VcdiffFgk();

    // Decodes `inLen` payload bytes into exactly `outLen` (>= 1) bytes at `out` and advances the
    // model by them. False with `error` set on any fault, including a payload that is not used up
    // exactly; the model is then undefined and the delta cannot go on.
    bool Decode(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outLen, std::string& error);

private:
    static constexpr int kNone = -1;
    static constexpr unsigned kMaxNodes = 511;

    struct Node {
        std::uint32_t weight;
        std::int16_t parent;    // kNone for the root
        std::int16_t child[2];  // kNone for a leaf
        std::int16_t rank;      // position in rankOrder_
        std::int16_t symbol;    // byte value of a leaf; kNone for inner nodes and the 0-node
    };

    bool ReadSymbol(VcdiffBitReader& r, unsigned& symbol, unsigned& unseenIndex, std::string& error) const;
    void Update(unsigned symbol, unsigned unseenIndex);
    void Swap(int a, int b);

    std::array<Node, kMaxNodes> nodes_;
    // Every node from the lowest rank to the highest; the root is last, the 0-node (while there is
    // one) first.
    std::array<std::int16_t, kMaxNodes> rankOrder_;
    // The weights of rankOrder_'s nodes, kept beside it so that the search for a node's partner
    // scans one small array.
    std::array<std::uint32_t, kMaxNodes> rankWeight_;
    unsigned nodeCount_ = 1;
    int root_ = 0;
    int zero_ = 0;  // the 0-node, standing for every value not seen yet; kNone once all are seen
    // A node that never moves again nor serves as another's partner: the lowest-ranked node once
    // its weight rose above every other while all values were seen (kNone until then).
    int frozen_ = kNone;
    std::array<std::int16_t, 256> leafOf_;  // leaf of each seen byte value, kNone while unseen
    std::array<std::uint8_t, 256> unseen_;  // the values not seen yet, increasing
    unsigned unseenCount_ = 256;
};
