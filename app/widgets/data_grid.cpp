#include "app/widgets/data_grid.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>
#include <map>
#include <utility>

#include "app/core/column_widths.h"
#include "app/widgets/grid_delegate.h"
#include "app/widgets/grid_header.h"
#include "app/widgets/grid_scroll_bar.h"
#include "app/widgets/guarded_call.h"
#include "app/widgets/measured_header.h"
#include "app/widgets/painted_spot.h"
#include "app/widgets/qt_text.h"
#include "platform/base/scope_exit.h"

namespace marketly {

using platform::TBookmark;
using platform::TField;

namespace {

// The style a grid draws with: the application's, but the row background the view asks for under
// every cell it paints is answered here where that style leaves it empty (a row neither selected
// nor alternate): the style would first work out its frame colours, as for any primitive, to
// draw nothing. One for the process, made by the name of the application's style.
class TGridStyle : public QProxyStyle {
public:
    explicit TGridStyle(const QString& key) : QProxyStyle(key) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_PanelItemViewRow) {
            const auto* row = qstyleoption_cast<const QStyleOptionViewItem*>(option);
            if (row != nullptr && !(row->state & State_Selected) &&
                !(row->features & QStyleOptionViewItem::Alternate))
                return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    static QStyle* Instance() {
        static QPointer<TGridStyle> style;
        if (style == nullptr) {
            style = new TGridStyle(QApplication::style()->name());
            // Goes with the application, after its windows.
            style->setParent(qApp);
        }
        return style;
    }
};

// The rows a grid that fills its width measures at the least, whatever fewer rows its view shows.
constexpr int kMeasuredRows = 64;

QString WidthKey(const std::string& fieldName) { return ToQt(fieldName).toUpper(); }

// A column of names, whose texts may be cut; numbers, amounts and dates show whole.
bool IsTextField(const TField& field) {
    const platform::TFieldType type = field.DataType();
    return type == platform::ftString || type == platform::ftWideString || type == platform::ftFixedChar ||
           type == platform::ftMemo;
}

QByteArray BookmarkKey(const TBookmark& bookmark) {
    return QByteArray(reinterpret_cast<const char*>(bookmark.data()),
                      static_cast<qsizetype>(bookmark.size()));
}

// "position;;width": false when the text is not two non-negative integers so joined.
bool ParseLayout(const std::string& text, int& position, int& width) {
    const QString value = ToQt(text);
    const QStringList parts = value.split(QStringLiteral(";;"));
    if (parts.size() != 2) return false;
    bool okPosition = false;
    bool okWidth = false;
    position = parts[0].trimmed().toInt(&okPosition);
    width = parts[1].trimmed().toInt(&okWidth);
    return okPosition && okWidth && position >= 0 && width > 0;
}

}  // namespace

TDataGrid::TDataGrid(platform::TDataSource* dataSource, QWidget* parent) : QTableView(parent) {
    setStyle(TGridStyle::Instance());
    // The viewport's background is filled by the grid's paint, in its place: nothing else shows
    // through it.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setHorizontalHeader(new TGridHeader(this));
    // The row numbers are measured once, not each time the rows are read anew.
    setVerticalHeader(new TMeasuredHeader(Qt::Vertical, this));
    // Bars that keep their pictures: a re-sort or a reload moves them between the same few looks.
    setVerticalScrollBar(new TGridScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new TGridScrollBar(Qt::Horizontal, this));
    setItemDelegate(new TGridDelegate(this));
    model_ = new TDataSetModel(dataSource, this);
    setModel(model_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setSectionsMovable(true);
    // The view keeps its grid (the cells leave it its pixel) but draws no line: PaintGridLines does.
    setGridStyle(Qt::NoPen);
    // Rows of one fixed height: the view then needs no per-row sizes, whatever the row count.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

    connect(model_, &TDataSetModel::currentRowChanged, this, &TDataGrid::OnCurrentRowOfDataSet);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        selected_.clear();
        selectedKeys_.clear();
        AlignSections();
        ApplyWidths();
        UpdateEmptyText();
    });
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (syncing_ || !current.isValid()) return;
                // A move the dataset refuses (a pending edit that does not post) puts the view back
                // on the dataset's record.
                if (!RunGuarded([&] { model_->GotoRow(current.row()); }))
                    OnCurrentRowOfDataSet(model_->CurrentRow());
            });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TDataGrid::OnSelectionChanged);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int logicalIndex) {
        if (TField* field = model_->ColumnField(logicalIndex)) emit titleClicked(field);
    });
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int logicalIndex, int, int newSize) {
                if (applyingWidths_) return;
                if (const TField* field = model_->ColumnField(logicalIndex)) {
                    widths_.insert(WidthKey(field->FieldName()), newSize);
                    draggedWidths_.insert(WidthKey(field->FieldName()));
                    if (static_cast<size_t>(logicalIndex) < baseWidths_.size())
                        baseWidths_[static_cast<size_t>(logicalIndex)] = newSize;
                }
            });
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, [this] {
        if (aligningSections_) return;
        // The fields follow once the header has finished its move.
        QMetaObject::invokeMethod(
            this, [this] { OnSectionMoved(); }, Qt::QueuedConnection);
    });
    horizontalHeader()->installEventFilter(this);
    emptyText_ = new QLabel(viewport());
    emptyText_->setObjectName(QStringLiteral("emptyText"));
    emptyText_->setTextFormat(Qt::RichText);
    emptyText_->setWordWrap(true);
    emptyText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Clicks and the pop-up menu go to the view under it.
    emptyText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    emptyText_->hide();
    connect(model_, &QAbstractItemModel::layoutChanged, this, [this] { UpdateEmptyText(); });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { UpdateEmptyText(); });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { UpdateEmptyText(); });
    ApplyWidths();
    OnCurrentRowOfDataSet(model_->CurrentRow());
}

void TDataGrid::paintEvent(QPaintEvent* event) {
    // The viewport's background, which the grid fills itself (see the constructor): the viewport's
    // brush over the region painted, as the widget would fill it. Filled here, its pixels are known
    // to the cells painted on it, which then need not look at them.
    auto* delegate = qobject_cast<TGridDelegate*>(itemDelegate());
    {
        QPainter painter(viewport());
        const QBrush brush = viewport()->palette().brush(viewport()->backgroundRole());
        if (brush.style() == Qt::TexturePattern) {
            const QRect rect = event->region().boundingRect();
            painter.setClipRegion(event->region());
            painter.drawTiledPixmap(rect, brush.texture(), rect.topLeft());
        } else {
            for (const QRect& rect : event->region()) painter.fillRect(rect, brush);
        }
        std::optional<QRgb> ground;
        if (brush.style() == Qt::SolidPattern && brush.color().alpha() == 255 &&
            style() == TGridStyle::Instance() && !event->region().isEmpty()) {
            painter.setClipping(false);
            const TPaintedSpot spot =
                TPaintedSpot::Of(painter, QRect(event->region().begin()->topLeft(), QSize(1, 1)));
            if (spot) ground = spot.UniformPixel();
        }
        if (delegate != nullptr) delegate->SetCellGround(ground);
    }
    platform::TOnExit forget([delegate] {
        if (delegate != nullptr) delegate->SetCellGround(std::nullopt);
    });
    QTableView::paintEvent(event);
    // A grid given a pen of its own has its lines drawn by the view with that pen.
    if (showGrid() && gridStyle() == Qt::NoPen) PaintGridLines(*event);
}

void TDataGrid::PaintGridLines(QPaintEvent& event) {
    // The lines the table view draws with a solid pen of one pixel: within each rectangle of the
    // region painted, cut at the last row and column, one under each row shown and one at the right
    // of each column shown (at its left from right to left).
    const QHeaderView& rows = *verticalHeader();
    const QHeaderView& columns = *horizontalHeader();
    if (rows.count() == 0 || columns.count() == 0) return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QColor color = QColor::fromRgba(
        static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    const bool rightToLeft = isRightToLeft();
    const int lastY = rows.length() - rows.offset() - 1;
    const int lastX = columns.length() - columns.offset() - (rightToLeft ? 0 : 1);
    QPainter painter(viewport());
    // A line of an opaque colour on an image the painter paints straight into is written into its
    // pixels: the same pixels the painter's fill gives, for a fraction of its cost.
    const QRgb pixel = qPremultiply(color.rgba());
    const auto fillLine = [&](const QRect& line) {
        const TPaintedSpot spot = color.alpha() == 255 ? TPaintedSpot::Of(painter, line) : TPaintedSpot();
        if (!spot || !spot.image->isDetached()) {
            painter.fillRect(line, color);
            return;
        }
        const qsizetype stride = spot.image->bytesPerLine();
        uchar* bits = spot.image->bits();
        for (int y = spot.pixels.top(); y <= spot.pixels.bottom(); ++y) {
            auto* first = reinterpret_cast<QRgb*>(bits + y * stride) + spot.pixels.left();
            std::fill(first, first + spot.pixels.width(), pixel);
        }
    };
    for (QRect dirty : event.region()) {
        dirty.setBottom(std::min(dirty.bottom(), lastY));
        if (rightToLeft) {
            dirty.setLeft(std::max(dirty.left(), viewport()->width() - lastX));
        } else {
            dirty.setRight(std::min(dirty.right(), lastX));
        }
        if (!dirty.isValid()) continue;
        int left = columns.visualIndexAt(dirty.left());
        int right = columns.visualIndexAt(dirty.right());
        if (rightToLeft) std::swap(left, right);
        if (left == -1) left = 0;
        if (right == -1) right = columns.count() - 1;
        int bottom = rows.visualIndexAt(dirty.bottom());
        if (bottom == -1) bottom = rows.count() - 1;
        const int top = rows.visualIndexAt(dirty.top());
        if (top == -1 || top > bottom) continue;
        while (bottom > 0 && rows.isSectionHidden(rows.logicalIndex(bottom))) --bottom;
        for (int visual = top; visual <= bottom; ++visual) {
            const int row = rows.logicalIndex(visual);
            if (rows.isSectionHidden(row)) continue;
            const int y = rowViewportPosition(row) + rowHeight(row) - 1;
            fillLine(QRect(dirty.left(), y, dirty.width(), 1));
        }
        for (int visual = left; visual <= right; ++visual) {
            const int column = columns.logicalIndex(visual);
            if (columns.isSectionHidden(column)) continue;
            const int x = columnViewportPosition(column) + (rightToLeft ? 0 : columnWidth(column) - 1);
            fillLine(QRect(x, dirty.top(), 1, dirty.height()));
        }
    }
}

bool TDataGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == horizontalHeader() && event->type() == QEvent::FontChange) ApplyWidths();
    return QTableView::eventFilter(watched, event);
}

TDataGrid::~TDataGrid() {
    // The header, the model and the selection model outlive this part of the object.
    horizontalHeader()->removeEventFilter(this);
    horizontalHeader()->disconnect(this);
    selectionModel()->disconnect(this);
    model_->disconnect(this);
}

// ---- Current row

void TDataGrid::OnCurrentRowOfDataSet(int row) {
    syncing_ = true;
    platform::TOnExit done([this] { syncing_ = false; });
    if (row < 0) {
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return;
    }
    const int column = std::max(0, currentIndex().column());
    const QModelIndex index = model_->index(row, std::min(column, std::max(0, model_->columnCount() - 1)));
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
}

// ---- Selection

void TDataGrid::OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    RunGuarded([&] {
        QSet<QByteArray> left;
        for (const QItemSelectionRange& range : deselected) {
            // With nothing kept there is nothing to leave: the rows' records need not be read for it.
            if (selectedKeys_.isEmpty()) break;
            for (int row = range.top(); row <= range.bottom(); ++row) {
                // A row stays selected while any of its cells is.
                if (selectionModel()->isRowSelected(row, QModelIndex())) continue;
                const QByteArray key = BookmarkKey(model_->RowBookmark(row));
                if (selectedKeys_.remove(key)) left.insert(key);
            }
        }
        if (!left.isEmpty()) {
            selected_.erase(std::remove_if(selected_.begin(), selected_.end(),
                                           [&](const TBookmark& bookmark) {
                                               return left.contains(BookmarkKey(bookmark));
                                           }),
                            selected_.end());
        }
        for (const QItemSelectionRange& range : selected) {
            for (int row = range.top(); row <= range.bottom(); ++row) {
                const TBookmark bookmark = model_->RowBookmark(row);
                if (bookmark.empty()) continue;
                if (!selectedKeys_.contains(BookmarkKey(bookmark))) {
                    selectedKeys_.insert(BookmarkKey(bookmark));
                    selected_.push_back(bookmark);
                }
            }
        }
    });
}

void TDataGrid::ClearSelection() {
    // Emptied first, so that the view's clearing does not read the records of the rows it leaves.
    selected_.clear();
    selectedKeys_.clear();
    clearSelection();
}

void TDataGrid::ClearCurrentCell() {
    syncing_ = true;
    platform::TOnExit done([this] { syncing_ = false; });
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void TDataGrid::SelectCurrentRow() {
    const int row = model_->CurrentRow();
    if (row < 0) return;
    selectionModel()->select(model_->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// ---- Appearance

void TDataGrid::SetReadOnly(bool value) {
    model_->SetReadOnly(value);
    setEditTriggers(value ? QAbstractItemView::NoEditTriggers
                          : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed);
}

void TDataGrid::SetHighlightColor(const QColor& color) {
    QPalette palette = this->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, color);
        palette.setColor(group, QPalette::HighlightedText, Qt::black);
    }
    setPalette(palette);
}

// ---- Widths and layout

void TDataGrid::AlignSections() {
    // Columns are in field order: the header shows them so.
    aligningSections_ = true;
    platform::TOnExit done([this] { aligningSections_ = false; });
    QHeaderView* header = horizontalHeader();
    for (int logical = 0; logical < header->count(); ++logical) {
        if (header->visualIndex(logical) != logical)
            header->moveSection(header->visualIndex(logical), logical);
    }
}

int TDataGrid::DefaultWidth(int column) const {
    const int width =
        model_->ColumnField(column)->DisplayWidth() * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 8;
    // The title image takes space of its own at the right of the title: the header's size hint
    // counts the title, the image and their margins.
    if (model_->headerData(column, Qt::Horizontal, TDataSetModel::kTitleImageRole).isValid())
        return std::max(width, horizontalHeader()->sectionSizeHint(column));
    return width;
}

void TDataGrid::ApplyWidths() {
    {
        applyingWidths_ = true;
        platform::TOnExit done([this] { applyingWidths_ = false; });
        baseWidths_.assign(static_cast<size_t>(model_->columnCount()), 0);
        for (int column = 0; column < model_->columnCount(); ++column) {
            const QString key = WidthKey(model_->ColumnField(column)->FieldName());
            const auto width = widths_.constFind(key);
            int base = 0;
            if (width != widths_.constEnd() && draggedWidths_.contains(key)) {
                base = *width;
            } else {
                // A width of the design, of the settings or of code grows to hold the whole title (and
                // its image): only the user's own drag may cut a title.
                const int wanted = width != widths_.constEnd() ? *width : DefaultWidth(column);
                base = std::max(wanted, horizontalHeader()->sectionSizeHint(column));
            }
            baseWidths_[static_cast<size_t>(column)] = base;
            setColumnWidth(column, base);
        }
    }
    FillWidth();
}

void TDataGrid::SetFillsWidth(bool fills) {
    if (fillsWidth_ == fills) return;
    fillsWidth_ = fills;
    ApplyWidths();
}

int TDataGrid::BaseWidth(int column) const {
    if (column >= 0 && static_cast<size_t>(column) < baseWidths_.size() && baseWidths_[column] > 0)
        return baseWidths_[static_cast<size_t>(column)];
    return columnWidth(column);
}

bool TDataGrid::viewportEvent(QEvent* event) {
    const bool handled = QTableView::viewportEvent(event);
    if (event->type() == QEvent::Resize) {
        FillWidth();
        UpdateEmptyText();
    }
    return handled;
}

void TDataGrid::SetEmptyText(const QString& text) {
    emptyText_->setText(text);
    UpdateEmptyText();
}

void TDataGrid::UpdateEmptyText() {
    const bool show = !emptyText_->text().isEmpty() && model_->rowCount() == 0;
    if (show) {
        // In the upper part of the empty view, within a width that reads well.
        const QRect area = viewport()->rect().adjusted(16, 16, -16, -16);
        const int width = std::max(0, std::min(area.width(), 520));
        const int height = std::max(0, std::min(area.height(), emptyText_->heightForWidth(width)));
        emptyText_->setGeometry(area.left() + (area.width() - width) / 2,
                                area.top() + std::max(0, area.height() - height) / 3, width, height);
    }
    emptyText_->setVisible(show);
}

void TDataGrid::FillWidth() {
    if (!fillsWidth_ || filling_ || baseWidths_.size() != static_cast<size_t>(model_->columnCount())) return;
    filling_ = true;
    applyingWidths_ = true;
    platform::TOnExit done([this] {
        applyingWidths_ = false;
        filling_ = false;
    });
    std::vector<int> shown;
    int used = 0;
    for (int column = 0; column < model_->columnCount(); ++column) {
        if (isColumnHidden(column)) continue;
        shown.push_back(column);
        used += BaseWidth(column);
    }
    const int room = viewport()->width();
    // The texts of the list's first rows tell which columns cut their texts: the rows a view at the
    // top shows, and at least a page of the model, whatever is scrolled into view, so that a column
    // keeps its width when the view scrolls and is then resized. (Every row would cost a read of
    // every page of a long list at each resize.) A cell's text keeps the delegate's margin on either
    // side, and the laid-out line may take a pixel or two more than the font's advance.
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 4;
    const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
    const int firstRow = 0;
    const int lastRow =
        std::min(model_->rowCount(), std::max(kMeasuredRows, viewport()->height() / rowHeight + 1));
    std::vector<TColumnSpace> spaces;
    bool anyText = false;
    for (int column : shown) {
        const int base = BaseWidth(column);
        const TField* field = model_->ColumnField(column);
        const bool text =
            field != nullptr && IsTextField(*field) && !draggedWidths_.contains(WidthKey(field->FieldName()));
        int content = base;
        if (text) {
            for (int row = firstRow; row < lastRow; ++row) {
                const QString cell = model_->data(model_->index(row, column), Qt::DisplayRole).toString();
                content = std::max(content, fontMetrics().horizontalAdvance(cell) + margin);
            }
        }
        anyText = anyText || text;
        spaces.push_back({base, content, base, text});
    }
    std::vector<int> widths;
    if (anyText && used < room) {
        widths = ShareColumnWidths(spaces, room);
    } else {
        for (const TColumnSpace& space : spaces) widths.push_back(space.least);
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        if (columnWidth(shown[i]) != widths[i]) setColumnWidth(shown[i], widths[i]);
    }
}

int TDataGrid::ColumnWidth(const std::string& fieldName) const {
    for (int column = 0; column < model_->columnCount(); ++column) {
        if (WidthKey(model_->ColumnField(column)->FieldName()) == WidthKey(fieldName))
            return columnWidth(column);
    }
    return -1;
}

void TDataGrid::SetTitleImage(const std::string& fieldName, const QPixmap& image) {
    SetTitleImages({{fieldName, image}});
}

void TDataGrid::SetTitleImages(const std::vector<std::pair<std::string, QPixmap>>& images) {
    // Widths are measured again only when an image came, went or changed its size: each measure
    // asks every title its size, and a title's size counts only the size of its image. A sort turned
    // round exchanges an image for another of the same size and leaves them as they are.
    bool sizes = false;
    for (const auto& [fieldName, image] : images) {
        if (model_->TitleImageSize(fieldName) != (image.isNull() ? QSizeF() : image.deviceIndependentSize()))
            sizes = true;
    }
    if (sizes) {
        if (model_->SetTitleImages(images)) ApplyWidths();
        return;
    }
    // Images exchanged for others of the same sizes (a sort turned round, a sort mark moved) change
    // no title's size: only their sections are painted again. Told of a header change, the view
    // would lay itself out again, measuring and painting both headers whole.
    std::vector<int> changed;
    model_->SetTitleImages(images, &changed);
    QHeaderView* titles = horizontalHeader();
    for (const int column : changed) {
        if (titles->isSectionHidden(column)) continue;
        titles->viewport()->update(QRect(titles->sectionViewportPosition(column), 0,
                                         titles->sectionSize(column), titles->viewport()->height()));
    }
}

void TDataGrid::SetColumnWidth(const std::string& fieldName, int width) {
    widths_.insert(WidthKey(fieldName), width);
    draggedWidths_.remove(WidthKey(fieldName));
    ApplyWidths();
}

void TDataGrid::OnSectionMoved() {
    QHeaderView* header = horizontalHeader();
    std::vector<TField*> order;
    for (int visual = 0; visual < header->count(); ++visual) {
        if (TField* field = model_->ColumnField(header->logicalIndex(visual))) order.push_back(field);
    }
    RunGuarded([&] {
        // The visible fields take the places they held, in the new order; hidden fields stay.
        std::vector<int> places;
        for (TField* field : order) places.push_back(field->Index());
        std::sort(places.begin(), places.end());
        platform::TDataSet* dataSet = model_->DataSet();
        dataSet->DisableControls();
        platform::TOnExit enable([dataSet] { dataSet->EnableControls(); });
        for (size_t i = 0; i < order.size(); ++i) order[i]->SetIndex(places[i]);
    });
}

void TDataGrid::SaveLayout(platform::TCustomIniFile& ini, std::string_view section) const {
    const QHeaderView* header = horizontalHeader();
    for (int column = 0; column < model_->columnCount(); ++column) {
        const TField* field = model_->ColumnField(column);
        const QString value =
            QStringLiteral("%1;;%2").arg(header->visualIndex(column)).arg(BaseWidth(column));
        ini.WriteString(section, field->FieldName(), FromQt(value));
    }
}

void TDataGrid::RestoreLayout(platform::TCustomIniFile& ini, std::string_view section) {
    platform::TDataSet* dataSet = model_->DataSet();
    if (dataSet == nullptr) return;
    struct TPlaced {
        int position;
        int order;
        TField* field;
    };
    std::vector<TPlaced> placed;
    std::vector<int> places;
    int order = 0;
    for (const auto& owned : dataSet->Fields()) {
        TField* field = owned.get();
        if (!field->Visible()) continue;
        places.push_back(field->Index());
        int position = 0;
        int width = 0;
        // Columns without a key go after those with one.
        if (ParseLayout(ini.ReadString(section, field->FieldName(), ""), position, width)) {
            widths_.insert(WidthKey(field->FieldName()), width);
            draggedWidths_.remove(WidthKey(field->FieldName()));
        } else {
            position = INT32_MAX;
        }
        placed.push_back({position, order++, field});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const TPlaced& a, const TPlaced& b) {
        return a.position != b.position ? a.position < b.position : a.order < b.order;
    });
    RunGuarded([&] {
        dataSet->DisableControls();
        platform::TOnExit enable([dataSet] { dataSet->EnableControls(); });
        for (size_t i = 0; i < placed.size(); ++i) placed[i].field->SetIndex(places[i]);
    });
    ApplyWidths();
}

}  // namespace marketly
