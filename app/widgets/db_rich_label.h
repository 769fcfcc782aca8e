// A rich-text label over a dataset: its template is rich text in which each
// "<#Name>" stands for the display text of field Name of the current record
// (escaped for rich text; empty for a null value or an unknown field). The
// label follows the record: every change shows the filled template again.
#pragma once

#include <QLabel>
#include <QString>

#include "app/widgets/qt_data_link.h"

namespace marketly {

class TDBRichLabel : public QLabel {
    Q_OBJECT
public:
    explicit TDBRichLabel(QWidget* parent = nullptr);

    void SetDataSource(platform::TDataSource* dataSource);
    const QString& Template() const { return template_; }
    void SetTemplate(const QString& text);
    // The template filled from the current record.
    QString Filled() const;

private:
    void Refresh();

    TQtDataLink link_;
    QString template_;
};

}  // namespace marketly
