/*
 * Supplies the icons for the main window's commands by two routes. Commands found in a fixed table
 * borrow a standard pixmap from the application's current style, while the filter funnel is
 * painted by hand because it needs two states. Neither function keeps the icon it returns, and
 * both need the QApplication object to exist first.
 */
#include "app/frame/main_window_images.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace marketly {

QIcon CommandIcon(const QString& objectName) {
    static const QHash<QString, QStyle::StandardPixmap> kIcons = {
        {QStringLiteral("actNewTrip"), QStyle::SP_FileIcon},
        {QStringLiteral("actOpenTrip"), QStyle::SP_DialogOpenButton},
        {QStringLiteral("actPrint"), QStyle::SP_FileDialogDetailedView},
        {QStringLiteral("actCatalogue"), QStyle::SP_FileDialogContentsView},
        {QStringLiteral("actSort"), QStyle::SP_ArrowDown},
        {QStringLiteral("actDelete"), QStyle::SP_TrashIcon},
        {QStringLiteral("actDuplicateEntry"), QStyle::SP_FileDialogNewFolder},
        {QStringLiteral("actFind"), QStyle::SP_FileDialogListView},
        {QStringLiteral("actHelp"), QStyle::SP_DialogHelpButton},
        {QStringLiteral("actCalculator"), QStyle::SP_ComputerIcon},
        {QStringLiteral("actImport"), QStyle::SP_ArrowRight},
        {QStringLiteral("btnEdit"), QStyle::SP_FileDialogInfoView},
    };
    // The table is built once, on the first call, but the style is asked each time, so a later
    // style change shows in newly fetched icons.
    const auto found = kIcons.constFind(objectName);
    if (found == kIcons.constEnd()) return {};
    return QApplication::style()->standardIcon(found.value());
}

QIcon FilterIcon(bool active) {
    QPixmap image(32, 32);
    // A new QPixmap holds undefined pixels, so it is cleared before painting.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A funnel; filled while a filter is in force.
    QPainterPath funnel;
    funnel.moveTo(4, 5);
    funnel.lineTo(28, 5);
    funnel.lineTo(18, 17);
    // The spout is 4 wide, from x 14 to 18, and its end is slanted from y 27 up to 24.
    funnel.lineTo(18, 27);
    funnel.lineTo(14, 24);
    funnel.lineTo(14, 17);
    funnel.closeSubpath();
    painter.setPen(QPen(QColor(60, 60, 60), 2));
    painter.setBrush(active ? QColor(30, 120, 220) : QColor(Qt::transparent));
    painter.drawPath(funnel);
    return QIcon(image);
}

}  // namespace marketly
