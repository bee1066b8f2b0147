#pragma once
class QHeaderView;

namespace kelvarin {

// The headings of both windows' lists: clickable for sorting (the lists draw no indicator),
// left-aligned, columns the user sizes, none narrower than min_section.
void setup_list_header(QHeaderView *header, int min_section);

}  // namespace kelvarin
