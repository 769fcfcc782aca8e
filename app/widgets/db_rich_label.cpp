/*
 * Rebuilds the label's whole text from the template on each connected link signal and after either
 * setter, all through Refresh, which shows what Filled returns.
 */
#include "app/widgets/db_rich_label.h"

#include <QRegularExpression>

#include "app/widgets/guarded_call.h"
#include "app/widgets/qt_text.h"
#include "platform/data/dataset.h"

namespace marketly {

TDBRichLabel::TDBRichLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    for (auto signal : {&TQtDataLink::dataSetChanged, &TQtDataLink::layoutChanged}) {
        connect(&link_, signal, this, &TDBRichLabel::Refresh);
    }
    connect(&link_, &TQtDataLink::activeChanged, this, &TDBRichLabel::Refresh);
    connect(&link_, &TQtDataLink::scrolled, this, &TDBRichLabel::Refresh);
    connect(&link_, &TQtDataLink::recordChanged, this, &TDBRichLabel::Refresh);
}

void TDBRichLabel::SetDataSource(platform::TDataSource* dataSource) {
    link_.SetDataSource(dataSource);
    Refresh();
}

void TDBRichLabel::SetTemplate(const QString& text) {
    template_ = text;
    Refresh();
}

QString TDBRichLabel::Filled() const {
    // The name may hold no angle bracket, so ordinary tags such as <b> never match and pass
    // through unchanged.
    static const QRegularExpression placeholder(QStringLiteral("<#([^<>]+)>"));
    const platform::TDataSet* dataSet = link_.Active() ? link_.DataSet() : nullptr;
    QString out;
    qsizetype last = 0;
    for (auto match = placeholder.globalMatch(template_); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        // In "<b><#Name></b>" the match starts at 3 and ends at 10: "<b>" is copied here, last
        // becomes 10, and "</b>" follows after the loop.
        out += template_.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const platform::TField* field =
            dataSet != nullptr ? dataSet->FindField(FromQt(m.captured(1))) : nullptr;
        // Since last is already past the placeholder, skipping here drops it from the output.
        if (field == nullptr) continue;
        QString text;
        // If reading the text raises, it stays empty and the remaining placeholders are still
        // filled.
        RunGuarded([&] { text = ToQt(field->DisplayText()); });
        out += text.toHtmlEscaped();
    }
    out += template_.mid(last);
    return out;
}

void TDBRichLabel::Refresh() { setText(Filled()); }

}  // namespace marketly
