// A whole-number edit bound to a field that, unlike a spin box, can be left
// blank: a blank stores null. Up and Down (and the mouse wheel) step the
// value by one within the bounds, a blank steps to the lower bound; a typed
// number outside the bounds is refused with a conversion error.
#pragma once

#include "app/widgets/db_edit.h"

namespace marketly {

class TDBSpinEdit : public TDBEdit {
    Q_OBJECT
public:
    explicit TDBSpinEdit(QWidget* parent = nullptr);

    int Minimum() const { return minimum_; }
    int Maximum() const { return maximum_; }
    void SetRange(int minimum, int maximum);
    // Steps the shown value (puts the dataset into edit first); nothing when it cannot change.
    void StepBy(int steps);

protected:
    // Raises EConvertError "'%s' is not a valid integer value" for a text that is no whole number
    // and "Value must be between %d and %d" outside the bounds.
    void WriteField(platform::TField& field, const std::string& text) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int minimum_ = 0;
    int maximum_ = 99;
};

}  // namespace marketly
