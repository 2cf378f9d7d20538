// The session tables and indexes the migration steps create, in their 1.3, 2.0 and
// default-migration shapes.
#ifndef MIXER_SESSION_CONVERSION_SESSION_TABLES_H
#define MIXER_SESSION_CONVERSION_SESSION_TABLES_H

namespace mixer_session {
namespace session_tables {

}  // namespace session_tables
}  // namespace mixer_session

#endif
