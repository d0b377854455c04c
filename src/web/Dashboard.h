// This file declares the dashboard's files: its page, in English or Chinese
// by the browser's Accept-Language, and the script and style it loads, all
// built into the program so that a browser needs nothing from elsewhere.
#pragma once

#include <QByteArray>

namespace tr {

// Whether a browser that sent this Accept-Language gets the page in Chinese:
// when the first language it names that the page has (by its q order) is
// zh; when it names neither, Chinese, the program's own language.
bool dashboardInChinese(const QByteArray& acceptLanguage);

QByteArray dashboardPage(bool chinese);

// A file the page loads by its path ("/dashboard.js"), with its content
// type; false when there is none by that name.
bool dashboardFile(const QString& path, QByteArray& body, QByteArray& contentType);

} // namespace tr
