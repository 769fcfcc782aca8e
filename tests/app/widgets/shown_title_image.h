// The title image a grid's header shows on a field's column, read back from
// the header as the grid draws it, for tests of the sorted lists.
#pragma once

#include <QImage>
#include <QPixmap>

#include "app/core/sort_titles.h"
#include "app/widgets/data_grid.h"
#include "app/widgets/title_images.h"

namespace marketly {

// The number of the image (0 to 22); -1 for none, -2 for a picture that is
// none of the title images.
inline int ShownTitleImage(TDataGrid& grid, const platform::TField* field) {
    TDataSetModel& model = grid.Model();
    const QVariant shown =
        model.headerData(model.ColumnOf(field), Qt::Horizontal, TDataSetModel::kTitleImageRole);
    if (!shown.isValid()) return -1;
    const QImage image = shown.value<QPixmap>().toImage();
    for (int index = 0; index <= kUnsortedTitleImage; ++index) {
        if (TitleImage(index).toImage() == image) return index;
    }
    return -2;
}

}  // namespace marketly
