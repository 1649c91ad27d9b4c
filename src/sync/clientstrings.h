#pragma once

#include <QString>

// The process-wide texts that every service call reads. They start empty; the
// launcher sets the first four, sign-in and the user session set the token.
// Reads and writes may come from any thread.
namespace qx {

QString ClientFileVersion();
void SetClientFileVersion(const QString& value);
QString EditorPagePath();
void SetEditorPagePath(const QString& value);
QString QuickEditorPagePath();
void SetQuickEditorPagePath(const QString& value);
// User-Agent of the note service's and the account service's calls.
QString ClientUserAgent();
void SetClientUserAgent(const QString& value);
// Authorization token of the signed-in account; empty when nobody is signed in.
QString CurrentAuthToken();
void SetCurrentAuthToken(const QString& value);

// "Authorization:" followed directly by the token, or empty without a token.
QString GetAuthorizationHeader();

// The text with the current token blotted out: for what a service answered
// before it goes to the log or on screen (a service may name the token it
// refuses).
QString WithoutSecrets(const QString& text);

} // namespace qx
