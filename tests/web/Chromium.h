// This file declares headless Chromium driven through its DevTools protocol
// over a pipe (--remote-debugging-pipe): a page is opened, and expressions
// are evaluated in it while it stays loaded.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tr::test {

class Chromium {
public:
    // Starts the browser with a fresh profile, asking for pages in
    // acceptLanguage.
    explicit Chromium(const QString& acceptLanguage = QStringLiteral("en-US,en"));
    ~Chromium();
    bool isReady() const { return m_ready; }

    // Opens url in a new page and attaches to it.
    bool open(const QString& url);
    // The value of expression in the page (by value, as JSON gives it).
    QJsonValue evaluate(const QString& expression);
    // Saves a screenshot of the page as a PNG.
    bool screenshot(const QString& path, int width, int height);

private:
    QJsonObject call(const QString& method, const QJsonObject& params, bool inPage = true);

    QTemporaryDir m_profile;
    QProcess m_proc;
    int m_toBrowser = -1;   // our end of its fd 3
    int m_fromBrowser = -1; // our end of its fd 4
    QByteArray m_pending;
    QString m_session;
    int m_nextId = 1;
    bool m_ready = false;
};

} // namespace tr::test
