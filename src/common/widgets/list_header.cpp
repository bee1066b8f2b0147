/*
 * Applies the shared list-heading settings to a header view in one call; sort clicks still
 * register, but no arrow is drawn.
 */
#include "common/widgets/list_header.h"

#include <QHeaderView>

namespace kelvarin {

void setup_list_header(QHeaderView *header, int min_section)
{
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(min_section);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);
}

}  // namespace kelvarin
