#pragma once

#include <QWidget>

class HelpBrowser;
class HelpEngine;
class QPushButton;
class QUrl;

// The help window: one page of the help file at a time, with Contents, Back and Forward.
class HelpViewer : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HelpViewer)
public:
    explicit HelpViewer(HelpEngine *engine, QWidget *parent = nullptr);

    void showTopic(const QUrl &topic);
    // Says in the window's own page why no topic can be shown.
    void showProblem(const QString &text);

    QUrl currentTopic() const;
    QString pageText() const;

signals:
    void contentsRequested();

private:
    void updateTitle();

    HelpBrowser *m_browser;
    QPushButton *m_contents;
    QPushButton *m_back;
    QPushButton *m_forward;
};
