#pragma once
// Type sizes that fit the laid-out places: the pages keep their positions in
// pixels, so a caption in a wide face (or in the longer of the two
// languages) is set smaller until it fits the room left of its control.

class QLabel;
class QWidget;
class QString;

// Sets the label's type (bold as it is) at `points`, made smaller (down to 6 pt) until
// its text is at most maxWidth pixels wide; then sizes the label to its text.
void FitLabel(QLabel *label, int maxWidth, double points);
// Sets the widget's type at `points` (bold as it is), made smaller until
// `sample` is at most maxWidth pixels wide.
void FitFont(QWidget *widget, const QString &sample, int maxWidth, double points);
