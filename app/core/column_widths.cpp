#include "app/core/column_widths.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace marketly {

namespace {

int64_t Need(const TColumnSpace& column) { return std::max(0, std::max(column.least, column.content)); }
int64_t Least(const TColumnSpace& column) { return std::max(0, column.least); }

// Shares `room` among `parts` in proportion; the pixels left by rounding go one each to the first
// parts that have any. Every part counts as 1 when all are 0.
std::vector<int64_t> Proportional(std::vector<int64_t> parts, int64_t room) {
    std::vector<int64_t> shares(parts.size(), 0);
    if (parts.empty() || room <= 0) return shares;
    if (std::all_of(parts.begin(), parts.end(), [](int64_t part) { return part <= 0; }))
        std::fill(parts.begin(), parts.end(), 1);
    const int64_t sum = std::accumulate(parts.begin(), parts.end(), int64_t{0},
                                        [](int64_t a, int64_t b) { return a + std::max<int64_t>(0, b); });
    int64_t given = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        shares[i] = std::max<int64_t>(0, parts[i]) * room / sum;
        given += shares[i];
    }
    for (size_t i = 0; given < room; i = (i + 1) % parts.size()) {
        if (parts[i] > 0) {
            ++shares[i];
            ++given;
        }
    }
    return shares;
}

// The columns of `which` between their least and their need, filled to one common level: the
// largest with which they fit into `room`; the pixels left below the next level go one each to
// the first columns still cut.
void FillToLevel(const std::vector<TColumnSpace>& columns, const std::vector<size_t>& which, int64_t room,
                 std::vector<int64_t>& widths) {
    const auto width = [&](size_t i, int64_t level) {
        return std::max(Least(columns[i]), std::min(Need(columns[i]), level));
    };
    const auto used = [&](int64_t level) {
        int64_t sum = 0;
        for (size_t i : which) sum += width(i, level);
        return sum;
    };
    int64_t low = 0;
    int64_t high = 0;
    for (size_t i : which) high = std::max(high, Need(columns[i]));
    while (low < high) {
        const int64_t mid = low + (high - low + 1) / 2;
        if (used(mid) <= room) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    int64_t left = room - used(low);
    for (size_t i : which) {
        widths[i] = width(i, low);
        if (left > 0 && widths[i] < Need(columns[i])) {
            ++widths[i];
            --left;
        }
    }
}

// Shares `room` among the columns of `which` in proportion to their weights, each at least its
// need: a column whose share falls below its need takes the need, one round after another, and
// the others share what is left. The needs together fit into the room.
void ShareByWeight(const std::vector<TColumnSpace>& columns, const std::vector<size_t>& which, int64_t room,
                   std::vector<int64_t>& widths) {
    std::vector<bool> fixed(which.size(), false);
    for (bool changed = true; changed;) {
        changed = false;
        int64_t rest = room;
        std::vector<int64_t> parts;
        for (size_t k = 0; k < which.size(); ++k) {
            if (fixed[k]) rest -= Need(columns[which[k]]);
            parts.push_back(fixed[k] ? 0 : std::max(1, columns[which[k]].weight));
        }
        const std::vector<int64_t> shares = Proportional(parts, rest);
        for (size_t k = 0; k < which.size(); ++k) {
            if (fixed[k]) {
                widths[which[k]] = Need(columns[which[k]]);
            } else if (shares[k] < Need(columns[which[k]])) {
                fixed[k] = true;
                changed = true;
            } else {
                widths[which[k]] = shares[k];
            }
        }
    }
}

}  // namespace

std::vector<int> ShareColumnWidths(const std::vector<TColumnSpace>& columns, int total) {
    const size_t n = columns.size();
    std::vector<int64_t> widths(n, 0);
    const int64_t room = std::max(0, total);
    std::vector<size_t> all(n);
    std::iota(all.begin(), all.end(), size_t{0});
    std::vector<size_t> texts;
    for (size_t i = 0; i < n; ++i) {
        if (columns[i].text) texts.push_back(i);
    }
    if (texts.empty()) texts = all;

    int64_t leastSum = 0;
    int64_t needSum = 0;
    int64_t otherNeed = 0;
    int64_t textLeast = 0;
    for (size_t i = 0; i < n; ++i) {
        leastSum += Least(columns[i]);
        needSum += Need(columns[i]);
    }
    for (size_t i = 0; i < n; ++i) {
        const bool text = std::find(texts.begin(), texts.end(), i) != texts.end();
        if (text) {
            textLeast += Least(columns[i]);
        } else {
            otherNeed += Need(columns[i]);
        }
    }

    if (leastSum > room) {
        std::vector<int64_t> titles;
        for (const TColumnSpace& column : columns) titles.push_back(Least(column));
        widths = Proportional(titles, room);
    } else if (otherNeed + textLeast <= room) {
        for (size_t i = 0; i < n; ++i) {
            if (std::find(texts.begin(), texts.end(), i) == texts.end()) widths[i] = Need(columns[i]);
        }
        if (needSum <= room) {
            ShareByWeight(columns, texts, room - otherNeed, widths);
        } else {
            FillToLevel(columns, texts, room - otherNeed, widths);
        }
    } else {
        FillToLevel(columns, all, room, widths);
    }
    return std::vector<int>(widths.begin(), widths.end());
}

}  // namespace marketly
