/*
 * Builds the about window in its constructor and paints its logo in code. The widgets sit on a
 * raised panel, which a second layout places in the dialog; Qt's parent ownership frees them with
 * it.
 */
#include "app/dialogs/about_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dialogs/dialog_support.h"
#include "app/help/help_viewer.h"

namespace marketly {

const char* const kProgramVersionText = "Version 2.00";
const char* const kMakerLine = "Written by the Marketly developers";

QPixmap TAboutDialog::Logo(int size) {
    // A shopping basket on a rounded green tile.
    QPixmap logo(size, size);
    // A new pixmap has undefined content, so without this the corners outside the rounded tile
    // would show it.
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shapes are laid out on a grid of 16 units and scale with the size: at 64 a unit is 4 pixels,
    // the corner radius 12 and the pen 4.8 wide.
    const qreal unit = size / 16.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(46, 139, 87));
    painter.drawRoundedRect(QRectF(0, 0, size, size), 3 * unit, 3 * unit);
    painter.setPen(QPen(Qt::white, 1.2 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath basket;
    basket.moveTo(3 * unit, 6.5 * unit);
    basket.lineTo(13 * unit, 6.5 * unit);
    basket.lineTo(11.5 * unit, 13 * unit);
    basket.lineTo(4.5 * unit, 13 * unit);
    basket.closeSubpath();
    painter.drawPath(basket);
    // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the ellipse.
    // Its centre lies at height 2.5 + 4 = 6.5, which puts the handle's ends on the basket's rim at
    // 5 and 11.
    painter.drawArc(QRectF(5 * unit, 2.5 * unit, 6 * unit, 8 * unit), 0, 180 * 16);
    return logo;
}

TAboutDialog::TAboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));

    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* logoFrame = new QLabel(panel);
    logoFrame->setObjectName(QStringLiteral("Logo"));
    logoFrame->setFrameStyle(QFrame::Box | QFrame::Plain);
    logoFrame->setPixmap(Logo(64));
    logoFrame->setAlignment(Qt::AlignCenter);
    const auto centred = [panel](const QString& text, const char* name) {
        auto* label = new QLabel(text, panel);
        label->setObjectName(QLatin1String(name));
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    QLabel* product = centred(QStringLiteral("Marketly"), "ProductName");
    QFont bigger = product->font();
    bigger.setPointSizeF(bigger.pointSizeF() * 1.6);
    bigger.setBold(true);
    product->setFont(bigger);
    QLabel* version = centred(QLatin1String(kProgramVersionText), "Version");
    QLabel* maker = centred(QLatin1String(kMakerLine), "Maker");

    auto* ok = new QPushButton(QStringLiteral("&OK"), panel);
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* inside = new QVBoxLayout(panel);
    inside->addWidget(logoFrame, 0, Qt::AlignHCenter);
    inside->addWidget(product);
    inside->addWidget(version);
    inside->addWidget(maker);
    inside->addSpacing(8);
    inside->addWidget(ok, 0, Qt::AlignHCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    // This needs the dialog's layout in place, since it sets the size constraint on it. Centring
    // comes last, when the content that decides the size is complete.
    dialogs::MakeFixedDialog(*this);
    InstallHelpKey(this, kHelpAbout);
    dialogs::CentreOnScreen(*this);
}

}  // namespace marketly
