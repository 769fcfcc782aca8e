// The filter of a list query ("Filter Register"): a value per field, each
// becoming a condition that the query's text gets before its ORDER BY line
// (see list_query.h), so the query reads only the rows that match and its
// sort still applies. The dialog keeps the query's text as it found it and
// writes the conditions into that each time, so a sort changed meanwhile
// (the last line) stays and conditions never pile up.
#pragma once

#include <QDialog>
#include <map>
#include <string>
#include <vector>

#include "app/catalogue/list_query.h"
#include "engine/components/query/korvel_query.h"

class QButtonGroup;
class QLineEdit;
class QListWidget;

namespace marketly {

class TItemsFilterDialog : public QDialog {
    Q_OBJECT
public:
    // The fields offered, in this order; numeric ones compare as numbers.
    struct TFilterField {
        const char* Name;
        bool Numeric;
    };
    static const std::vector<TFilterField>& Fields();

    TItemsFilterDialog(korvel::components::TKORVELQuery& query, QWidget* parent = nullptr);

    // The value of a field's condition; empty for none.
    QString Value(const std::string& field) const;
    void SetValue(const std::string& field, const QString& value);
    // The field whose value the edit shows.
    std::string CurrentField() const;
    void SetCurrentField(const std::string& field);
    TFilterMatch Match() const;
    void SetMatch(TFilterMatch match);
    // At least one condition is in force (applied).
    bool HasConditions() const;

    // Writes the conditions into the query's text and reopens it (OK runs it).
    // A value the query cannot take raises; the query then reads as before.
    void Apply();
    // Drops every value and applies.
    void Clear();

    void accept() override;
    // Forgets the values typed since the last Apply.
    void reject() override;

private:
    korvel::components::TKORVELQuery& query_;
    // The query's text without the dialog's conditions.
    std::string baseSql_;
    std::map<std::string, QString> values_;
    // The values of the conditions in force.
    std::map<std::string, QString> applied_;
    QListWidget* fields_ = nullptr;
    QLineEdit* value_ = nullptr;
    QButtonGroup* match_ = nullptr;
};

}  // namespace marketly
