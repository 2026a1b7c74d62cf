// Every overlapping pair lies in a 3 x 3 block of the grid's cells, so each box looks only
// there for the partners the every-pair visit would act on.
#include "domain/services/er_overlap.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace zentrova::domain::services {

namespace {

using entities::ERPosition;

using Box = std::uint32_t;
constexpr Box kNone = std::numeric_limits<Box>::max();

bool overlap(const ERPosition& a, const ERPosition& b) {
    return std::abs(b.x - a.x) < kErMinDistanceX && std::abs(b.y - a.y) < kErMinDistanceY;
}

// Moves both boxes of an overlapping pair along the axis where they overlap least.
void push_apart(ERPosition& a, ERPosition& b) {
    double dx = b.x - a.x;
    double dy = b.y - a.y;
    double ox = kErMinDistanceX - std::abs(dx);
    double oy = kErMinDistanceY - std::abs(dy);
    if (oy > ox) {
        double s = ox * 0.5 + kErPushExtra;
        if (dx < 0) s = -s;
        a.x -= s;
        b.x += s;
    } else {
        double s = oy * 0.5 + kErPushExtra;
        if (dy < 0) s = -s;
        a.y -= s;
        b.y += s;
    }
}

// Cells cover the boxes' bounding box at the start, at least the minimum distances wide and
// high and no more of them than about twice the boxes. A box that moves outside that area is
// kept in the nearest edge cell: clamping keeps boxes of neighbouring cells in neighbouring
// cells, so no overlapping pair is missed, only a few more pairs are looked at. Each cell is a
// doubly linked list through the boxes, so a move costs no allocation.
class BoxGrid {
public:
    explicit BoxGrid(const std::vector<ERPosition>& boxes)
        : boxes_(boxes), cell_(boxes.size()), next_(boxes.size(), kNone), previous_(boxes.size(), kNone) {
        double min_x = boxes[0].x, max_x = min_x, min_y = boxes[0].y, max_y = min_y;
        for (const auto& p : boxes) {
            min_x = std::min(min_x, p.x);
            max_x = std::max(max_x, p.x);
            min_y = std::min(min_y, p.y);
            max_y = std::max(max_y, p.y);
        }
        origin_x_ = min_x;
        origin_y_ = min_y;
        // A little over the minimum distances, so that the rounding of the division that
        // picks a cell cannot put boxes closer than those distances two cells apart.
        cell_width_ = kErMinDistanceX + 1;
        cell_height_ = kErMinDistanceY + 1;
        const double limit = 2.0 * static_cast<double>(boxes.size()) + 16;
        while ((std::floor((max_x - min_x) / cell_width_) + 1) * (std::floor((max_y - min_y) / cell_height_) + 1) > limit) {
            cell_width_ *= 2;
            cell_height_ *= 2;
        }
        columns_ = static_cast<std::int64_t>(std::floor((max_x - min_x) / cell_width_)) + 1;
        rows_ = static_cast<std::int64_t>(std::floor((max_y - min_y) / cell_height_)) + 1;
        head_.assign(static_cast<std::size_t>(columns_ * rows_), kNone);
        for (Box b = 0; b < boxes.size(); ++b) insert(b, cell_of(boxes[b]));
    }

    // The lowest-numbered box after `after` that overlaps box `i` where both are now, or
    // kNone.
    Box next_overlap(Box i, Box after) const {
        Box best = kNone;
        const ERPosition& home = boxes_[i];
        const std::int64_t column = column_of(home.x);
        const std::int64_t row = row_of(home.y);
        for (std::int64_t c = std::max<std::int64_t>(0, column - 1); c <= std::min(columns_ - 1, column + 1); ++c) {
            for (std::int64_t r = std::max<std::int64_t>(0, row - 1); r <= std::min(rows_ - 1, row + 1); ++r) {
                for (Box j = head_[static_cast<std::size_t>(r * columns_ + c)]; j != kNone; j = next_[j])
                    if (j > after && j < best && overlap(home, boxes_[j])) best = j;
            }
        }
        return best;
    }

    void moved(Box b) {
        std::size_t now = cell_of(boxes_[b]);
        if (now == cell_[b]) return;
        remove(b);
        insert(b, now);
    }

private:
    std::int64_t column_of(double x) const {
        return std::clamp(static_cast<std::int64_t>(std::floor((x - origin_x_) / cell_width_)), std::int64_t{0},
                          columns_ - 1);
    }
    std::int64_t row_of(double y) const {
        return std::clamp(static_cast<std::int64_t>(std::floor((y - origin_y_) / cell_height_)), std::int64_t{0},
                          rows_ - 1);
    }
    std::size_t cell_of(const ERPosition& p) const {
        return static_cast<std::size_t>(row_of(p.y) * columns_ + column_of(p.x));
    }

    void insert(Box b, std::size_t cell) {
        cell_[b] = cell;
        previous_[b] = kNone;
        next_[b] = head_[cell];
        if (head_[cell] != kNone) previous_[head_[cell]] = b;
        head_[cell] = b;
    }
    void remove(Box b) {
        if (previous_[b] != kNone) next_[previous_[b]] = next_[b];
        else head_[cell_[b]] = next_[b];
        if (next_[b] != kNone) previous_[next_[b]] = previous_[b];
    }

    const std::vector<ERPosition>& boxes_;
    double origin_x_ = 0, origin_y_ = 0, cell_width_ = 0, cell_height_ = 0;
    std::int64_t columns_ = 1, rows_ = 1;
    std::vector<std::size_t> cell_;
    std::vector<Box> next_, previous_, head_;
};

}  // namespace

void separate_overlaps(std::vector<ERPosition>& boxes) {
    if (boxes.size() < 2) return;
    BoxGrid grid(boxes);
    const auto count = static_cast<Box>(boxes.size());
    for (int sweep = 0; sweep < kErOverlapSweeps; ++sweep) {
        bool moved = false;
        for (Box i = 0; i < count; ++i) {
            // Pairs that do not overlap change nothing, so visiting only the overlapping
            // ones, in ascending order and against current positions, is the full visit.
            for (Box j = grid.next_overlap(i, i); j != kNone; j = grid.next_overlap(i, j)) {
                push_apart(boxes[i], boxes[j]);
                grid.moved(i);
                grid.moved(j);
                moved = true;
            }
        }
        if (!moved) break;
    }
}

}  // namespace zentrova::domain::services
