#include "codec/VcdiffFgk.h"

#include <bit>
#include <cstring>
#include <utility>

#include "codec/VcdiffBitReader.h"

VcdiffFgk::VcdiffFgk()
{
    nodes_[0] = {0, kNone, {kNone, kNone}, 0, kNone};
    rankOrder_[0] = 0;
    rankWeight_[0] = 0;
    leafOf_.fill(kNone);
    for (unsigned v = 0; v < 256; ++v)
        unseen_[v] = static_cast<std::uint8_t>(v);
}

bool VcdiffFgk::ReadSymbol(VcdiffBitReader& r, unsigned& symbol, unsigned& unseenIndex, std::string& error) const
{
    int n = root_;
    if (nodes_[n].child[0] != kNone) {
        // The path from the root, one bit per inner node, taken from a local copy of the buffer.
        r.Refill();
        unsigned available = r.Available(), used = 0;
        std::uint64_t bits = r.Peek(available);
        do {
            if (used == available) {
                r.Drop(used);
                r.Refill();
                available = r.Available();
                if (available == 0) {
                    error = "FGK payload ends inside a code";
                    return false;
                }
                bits = r.Peek(available);
                used = 0;
            }
            n = nodes_[n].child[(bits >> used++) & 1];
        } while (nodes_[n].child[0] != kNone);
        r.Drop(used);
    }
    if (n != zero_) {
        symbol = static_cast<unsigned>(nodes_[n].symbol);
        return true;
    }
    // A value not seen before: its index among the unseen values, in as few bits as hold it.
    std::uint32_t index = 0;
    if (unseenCount_ > 1) {
        if (!r.Field(static_cast<unsigned>(std::bit_width(unseenCount_ - 1)), index)) {
            error = "FGK payload ends inside a code";
            return false;
        }
        if (index >= unseenCount_) {
            error = "FGK escape index out of range";
            return false;
        }
    }
    unseenIndex = index;
    symbol = unseen_[index];
    return true;
}

void VcdiffFgk::Swap(int a, int b)
{
    Node& na = nodes_[a];
    Node& nb = nodes_[b];
    const int pa = na.parent, pb = nb.parent;
    const int sideA = nodes_[pa].child[1] == a, sideB = nodes_[pb].child[1] == b;
    nodes_[pa].child[sideA] = static_cast<std::int16_t>(b);
    nodes_[pb].child[sideB] = static_cast<std::int16_t>(a);
    na.parent = static_cast<std::int16_t>(pb);
    nb.parent = static_cast<std::int16_t>(pa);
    std::swap(na.rank, nb.rank);
    rankOrder_[na.rank] = static_cast<std::int16_t>(a);
    rankOrder_[nb.rank] = static_cast<std::int16_t>(b);
}

void VcdiffFgk::Update(unsigned symbol, unsigned unseenIndex)
{
    int q = leafOf_[symbol];
    if (q == kNone) {
        std::memmove(&unseen_[unseenIndex], &unseen_[unseenIndex + 1], unseenCount_ - unseenIndex - 1);
        --unseenCount_;
        if (unseenCount_ == 0) {
            // The last unseen value: the 0-node becomes its leaf where it stands.
            nodes_[zero_].symbol = static_cast<std::int16_t>(symbol);
            q = zero_;
            zero_ = kNone;
        } else {
            // A new inner node takes the 0-node's place, with the 0-node as its 0-child and the
            // value's new leaf as its 1-child; both rank right after the 0-node.
            const int inner = static_cast<int>(nodeCount_++);
            const int leaf = static_cast<int>(nodeCount_++);
            Node& z = nodes_[zero_];
            if (z.parent == kNone) {
                root_ = inner;
            } else {
                Node& p = nodes_[z.parent];
                p.child[p.child[1] == zero_] = static_cast<std::int16_t>(inner);
            }
            nodes_[inner] = {
                0, z.parent, {static_cast<std::int16_t>(zero_), static_cast<std::int16_t>(leaf)}, 2, kNone};
            nodes_[leaf] = {0, static_cast<std::int16_t>(inner), {kNone, kNone}, 1, static_cast<std::int16_t>(symbol)};
            z.parent = static_cast<std::int16_t>(inner);
            for (unsigned rank = nodeCount_ - 1; rank >= 3; --rank) {
                rankOrder_[rank] = rankOrder_[rank - 2];
                rankWeight_[rank] = rankWeight_[rank - 2];
                nodes_[rankOrder_[rank]].rank = static_cast<std::int16_t>(rank);
            }
            rankOrder_[1] = static_cast<std::int16_t>(leaf);
            rankOrder_[2] = static_cast<std::int16_t>(inner);
            rankWeight_[1] = 0;
            rankWeight_[2] = 0;
            q = leaf;
        }
        leafOf_[symbol] = static_cast<std::int16_t>(q);
    }
    // Members copied to locals: the weight stores below may alias them.
    const int root = root_;
    const unsigned count = nodeCount_;
    const bool allSeen = zero_ == kNone;
    while (q != root) {
        Node& node = nodes_[q];
        const std::uint32_t weight = node.weight;
        // Nodes of weight 0 are the ones just made; they rank where they belong already.
        if (weight != 0 && q != frozen_) {
            // The partner: the highest-ranked node of q's weight. Apart from the frozen node
            // (always lowest) the rank order is sorted by weight, so it ends q's run.
            const unsigned rank = static_cast<unsigned>(node.rank);
            unsigned last = rank;
            while (last + 1 < count && rankWeight_[last + 1] == weight)
                ++last;
            if (last != rank) {
                const int partner = rankOrder_[last];
                if (partner != node.parent)
                    Swap(q, partner);
            } else if (rank == 0 && allSeen) {
                frozen_ = q;
            }
        }
        node.weight = weight + 1;
        rankWeight_[static_cast<unsigned>(node.rank)] = weight + 1;
        q = node.parent;
    }
    Node& top = nodes_[root];
    rankWeight_[static_cast<unsigned>(top.rank)] = ++top.weight;
}

bool VcdiffFgk::Decode(const std::uint8_t* in, std::size_t inLen, std::uint8_t* out, std::size_t outLen,
                       std::string& error)
{
    VcdiffBitReader r(in, inLen);
    for (std::size_t i = 0; i < outLen; ++i) {
        unsigned symbol, unseenIndex = 0;
        if (!ReadSymbol(r, symbol, unseenIndex, error))
            return false;
        out[i] = static_cast<std::uint8_t>(symbol);
        Update(symbol, unseenIndex);
    }
    if (!r.Finish(error)) {
        error = "FGK payload: " + error;
        return false;
    }
    return true;
}
