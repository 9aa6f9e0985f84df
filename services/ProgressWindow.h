#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

// A small window that shows how far a long step has got, a line of text above a bar, while the
// program cannot take input (RunTime::showProgress). It cannot be closed: the step it shows
// cannot be stopped halfway.
class ProgressWindow : public QWidget
{
    Q_OBJECT
public:
    ProgressWindow();

    // `done` of `total`; a bar that keeps moving when total is 0 (unknown).
    void setProgress(const QString &text, qint64 done, qint64 total);
    QString text() const;
    // Where the bar stands, 0 to 1000, or -1 while it only shows that work goes on.
    int permille() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_text;
    QProgressBar *m_bar;
};
