// How a session's schema version is read: two queries on table info, each taken from its first
// row. The library's dispatch, its report and session-convert's info all read it this way, so
// that they never disagree on a session's version.
#ifndef MIXER_SESSION_CONVERSION_VERSION_QUERY_H
#define MIXER_SESSION_CONVERSION_VERSION_QUERY_H

namespace mixer_session {

constexpr const char kSchemaVersionMajorQuery[] = "SELECT schema_version_major FROM info";
constexpr const char kSchemaVersionMinorQuery[] = "SELECT schema_version_minor FROM info";

}  // namespace mixer_session

#endif
