// This file implements headless Chromium driven over its DevTools pipe.
#include "web/Chromium.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>

namespace tr::test {

// Starts a headless browser and talks to it over two pipes, in JSON messages that each end in a
// zero byte. open() makes a page and keeps its session id, which evaluate() and screenshot() send
// through call(), so open() must succeed first. call() blocks until the reply with its own id
// arrives and drops whatever else comes in between. If setup fails early, m_ready stays false.
Chromium::Chromium(const QString& acceptLanguage)
{
    int commands[2], replies[2];
    if (::pipe(commands) != 0 || ::pipe(replies) != 0)
        return;
    // Our ends are marked close-on-exec: a browser that inherited the writing end of its own
    // command pipe would never see it close.
    m_toBrowser = commands[1];
    m_fromBrowser = replies[0];
    ::fcntl(m_toBrowser, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_fromBrowser, F_SETFD, FD_CLOEXEC);
    const int theirIn = commands[0], theirOut = replies[1];
    // The browser reads commands on fd 3 and writes replies on fd 4.
    m_proc.setChildProcessModifier([theirIn, theirOut] {
        // The copies are first moved to 10 or above. If theirOut happened to be 3, putting theirIn
        // on 3 directly would close it. The dup2() copies do not carry close-on-exec, so they
        // survive into the browser.
        const int in = ::fcntl(theirIn, F_DUPFD, 10), out = ::fcntl(theirOut, F_DUPFD, 10);
        ::dup2(in, 3);
        ::dup2(out, 4);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
    });
    QStringList args = {"--headless",
                        "--disable-gpu",
                        "--disable-quic",
                        "--no-first-run",
                        "--disable-background-networking",
                        "--disable-component-update",
                        "--disable-sync",
                        "--user-data-dir=" + m_profile.path(),
                        "--accept-lang=" + acceptLanguage,
                        "--remote-debugging-pipe",
                        "about:blank"};
    if (::geteuid() == 0)
        args.prepend("--no-sandbox"); // the sandbox refuses to run as root
    m_proc.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    m_proc.setStandardErrorFile(QProcess::nullDevice());
    const QString browser = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (browser.isEmpty())
        return;
    m_proc.start(browser, args);
    // This says only that the process runs; the first call() waits for an answer. Our copies of
    // its ends are closed next, so that read() reports the end when the browser exits.
    m_ready = m_proc.waitForStarted(10000);
    ::close(theirIn);
    ::close(theirOut);
}

Chromium::~Chromium()
{
    if (m_toBrowser >= 0)
        ::close(m_toBrowser); // the browser ends when its pipe closes
    if (m_proc.state() != QProcess::NotRunning && !m_proc.waitForFinished(5000)) {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
    // Closed last, so that the browser can still write while it shuts down.
    if (m_fromBrowser >= 0)
        ::close(m_fromBrowser);
}

QJsonObject Chromium::call(const QString& method, const QJsonObject& params, bool inPage)
{
    // Ids start at 1. A message without an id reads as 0 below, so an event is never taken for a
    // reply.
    const int id = m_nextId++;
    QJsonObject message{{"id", id}, {"method", method}, {"params", params}};
    if (inPage)
        message.insert("sessionId", m_session);
    const QByteArray out = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
    // A short write counts as failure, since the browser would be left with half a message.
    if (::write(m_toBrowser, out.constData(), size_t(out.size())) != out.size())
        return {};
    // One deadline covers the whole call and is not restarted by each event.
    QDeadlineTimer deadline(60000);
    for (;;) {
        const qsizetype end = m_pending.indexOf('\0');
        if (end >= 0) {
            const QJsonObject reply = QJsonDocument::fromJson(m_pending.left(end)).object();
            // Removes the message and its zero byte, keeping what follows: with an 8-byte message,
            // 9 bytes go and the start of the next one stays for a later read.
            m_pending.remove(0, end + 1);
            if (reply.value("id").toInt() == id)
                return reply;
            continue; // an event, or the answer to another call
        }
        pollfd p{m_fromBrowser, POLLIN, 0};
        // At least 1 ms is passed even when the deadline has run out; a timeout or an error gives
        // an empty object.
        if (::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
            return {};
        char buf[65536];
        const ssize_t n = ::read(m_fromBrowser, buf, sizeof buf);
        if (n <= 0)
            return {};
        m_pending.append(buf, n);
    }
}

bool Chromium::open(const QString& url)
{
    const QJsonObject target =
        call("Target.createTarget", {{"url", url}}, false).value("result").toObject();
    const QString id = target.value("targetId").toString();
    if (id.isEmpty())
        return false;
    // With flatten, the page's messages share this pipe and are told apart by session id. The page
    // may still be loading on return, so callers poll for what they need.
    m_session = call("Target.attachToTarget", {{"targetId", id}, {"flatten", true}}, false)
                    .value("result")
                    .toObject()
                    .value("sessionId")
                    .toString();
    return !m_session.isEmpty();
}

QJsonValue Chromium::evaluate(const QString& expression)
{
    // The outer result belongs to the reply, the inner one describes the value. A failed call
    // falls through as an undefined value.
    return call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}})
        .value("result")
        .toObject()
        .value("result")
        .toObject()
        .value("value");
}

bool Chromium::screenshot(const QString& path, int width, int height)
{
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
    const QString data = call("Page.captureScreenshot", {{"format", "png"}})
                             .value("result")
                             .toObject()
                             .value("data")
                             .toString();
    QFile f(path);
    // The data is checked first, so a failed capture does not create or empty the file.
    return !data.isEmpty() && f.open(QIODevice::WriteOnly) &&
           f.write(QByteArray::fromBase64(data.toLatin1())) > 0;
}

} // namespace tr::test
