#pragma once
// Identity text → slot for lists of 100,000 rows and more. Open addressing over (hash,
// slot) pairs: a probe compares stored hashes and reads a row's text only when they match,
// where a QHash<QString, int> compares the long texts of every entry it passes (a folder's
// paths share their whole prefix). Slots are only ever added, so a worker can build the
// index of a whole listing and hand it over with the rows.
#include <QHashFunctions>
#include <QStringView>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kelvarin {

class IdIndex {
public:
    // The process-wide seed, so that hashes made on any thread agree.
    static std::size_t hash_of(QStringView id) { return qHash(id, QHashSeed::globalSeed()); }

    std::size_t size() const { return count_; }

    // Room for `count` identities without growing.
    void reserve(std::size_t count)
    {
        if (count * 2 > table_.size())
            rehash(count * 2);
    }

    // Slot of the identity with hash `h`, or -1. `same(slot)` tells whether that slot's
    // identity is the one looked for.
    template <typename Same>
    int find(std::size_t h, Same &&same) const
    {
        if (table_.empty())
            return -1;
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Entry &e = table_[i];
            if (e.slot < 0)
                return -1;
            if (e.hash == h && same(e.slot))
                return e.slot;
        }
    }

    // Adds a slot whose identity (hash `h`) is not in the index yet.
    void insert(std::size_t h, int slot)
    {
        if ((count_ + 1) * 2 > table_.size())
            rehash(std::max<std::size_t>(64, table_.size() * 2));
        place(h, slot);
        ++count_;
    }

private:
    struct Entry {
        std::size_t hash = 0;
        int slot = -1;
    };

    void place(std::size_t h, int slot)
    {
        const std::size_t mask = table_.size() - 1;
        std::size_t i = h & mask;
        while (table_[i].slot >= 0)
            i = (i + 1) & mask;
        table_[i] = Entry{h, slot};
    }

    void rehash(std::size_t at_least)
    {
        std::size_t n = 64;
        while (n < at_least)
            n *= 2;
        std::vector<Entry> old(n);
        old.swap(table_);
        for (const Entry &e : old) {
            if (e.slot >= 0)
                place(e.hash, e.slot);
        }
    }

    std::vector<Entry> table_;  // a power of two long, at most half full
    std::size_t count_ = 0;
};

}  // namespace kelvarin
