// This file declares how a secret named in the settings is found and read:
// a file by its path, or a credential that a service manager passes to the
// program (systemd's LoadCredential=, in the folder $CREDENTIALS_DIRECTORY).
#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace tr {

// Where a password_file value leads.
struct SecretLocation {
    QString path;       // the file to read
    QString credential; // the credential's name when path is in $CREDENTIALS_DIRECTORY
};

// A value without a "/" names a credential when $CREDENTIALS_DIRECTORY is
// set (credential names hold no "/"); any other value is a path.
SecretLocation locateSecret(const QString& given);

// The first line of the secret, without its line end; nullopt, with one line
// in *error, when it cannot be read or the line is empty. The error names
// the file, why it cannot be read and how to mend that, never the content.
// what names the secret in the error: "password file".
std::optional<QByteArray> readSecretLine(const QString& given, const QString& what, QString* error);

} // namespace tr
