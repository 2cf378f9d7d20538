#include "session_reader.h"

#include "escape.h"

#include <mixer_session/convert_session.h>

#include <sqlite3.h>

#include <utility>

namespace session_convert {

namespace {

// The listing's objects, gathered as the library hands them over.
struct Gathered {
    SessionFacts session;

    static std::int32_t take(void* in_context, const mixer_session_object* in_object) {
        SessionFacts& session = static_cast<Gathered*>(in_context)->session;
        if (in_object->kind == MIXER_SESSION_OBJECT_TABLE) {
            TableFacts table;
            table.name = in_object->name;
            table.sql = in_object->sql;
            for (std::uint32_t i = 0; i < in_object->column_count; ++i) {
                table.columns.emplace_back(in_object->columns[i]);
            }
            if (in_object->rows >= 0) {
                table.rows = in_object->rows;
            }
            session.tables.push_back(std::move(table));
            return 0;
        }
        SchemaObject object;
        object.type = in_object->kind == MIXER_SESSION_OBJECT_INDEX     ? "index"
                      : in_object->kind == MIXER_SESSION_OBJECT_TRIGGER ? "trigger"
                                                                        : "view";
        object.name = in_object->name;
        object.table = in_object->table;
        if (in_object->problem != nullptr) {
            object.problem = std::string(in_object->problem);
        }
        session.objects.push_back(std::move(object));
        return 0;
    }
};

Shape shape_of(std::int32_t in_layout) {
    switch (in_layout) {
        case MIXER_SESSION_LAYOUT_1_3:
            return Shape::v1_3;
        case MIXER_SESSION_LAYOUT_2_0:
            return Shape::v2_0;
        case MIXER_SESSION_LAYOUT_DEFAULT_MIGRATED:
            return Shape::default_migrated;
        default:
            return Shape::unknown;
    }
}

InfoFacts info_facts(const mixer_session_info& in_info) {
    InfoFacts facts;
    facts.has_info_table = in_info.info_kind == 1;
    facts.info_is_view = in_info.info_kind == 2;
    if (in_info.info_kind != 0) {
        facts.version_problem = in_info.version_problem;
        if (facts.version_problem.empty()) {
            facts.version = SchemaVersion{in_info.major, in_info.minor};
        }
    }
    if (in_info.application_type >= 0) {
        facts.application_type = in_info.application_type;
    }
    return facts;
}

}  // namespace

ReadError::ReadError(std::string in_path, int in_code, std::string in_message, std::string in_sql)
    : std::runtime_error("cannot read " + quote_name(in_path) + ": SQLite error " +
                         std::to_string(in_code) + " (" + shown(in_message) + ")"),
      m_path(std::move(in_path)),
      m_code(in_code),
      m_message(std::move(in_message)),
      m_sql(std::move(in_sql)) {}

bool ReadError::busy() const {
    return (m_code & 0xff) == SQLITE_BUSY || (m_code & 0xff) == SQLITE_LOCKED;
}

// Indexed by Shape: the name JSON uses and the phrase for sentences.
constexpr const char* kShapeNames[][2] = {
    {"1.3", "a 1.3 session"},
    {"2.0", "a 2.0 session"},
    {"default-migrated", "a session after the default migration"},
    {"unknown", "no known session layout"},
};

std::string shape_id(Shape in_shape) {
    return kShapeNames[static_cast<int>(in_shape)][0];
}

std::string shape_phrase(Shape in_shape) {
    return kShapeNames[static_cast<int>(in_shape)][1];
}

const SchemaObject* SessionFacts::find_object(const std::string& in_type,
                                              const std::string& in_name) const {
    for (const SchemaObject& object : objects) {
        if (object.type == in_type && object.name == in_name) {
            return &object;
        }
    }
    return nullptr;
}

const TableFacts* SessionFacts::find(const std::string& in_name) const {
    for (const TableFacts& table : tables) {
        if (table.name == in_name) {
            return &table;
        }
    }
    return nullptr;
}

SessionFacts read_session(const std::string& in_path, Access) {
    mixer_session_info info{};
    info.size = sizeof info;
    Gathered gathered;
    const mixer_session_status status =
        mixer_session_list_objects(in_path.c_str(), Gathered::take, &gathered, &info);
    if (status != MIXER_SESSION_OK) {
        // A failure before SQLite was reached (no regular file, a refused name) has no code of
        // SQLite's: it reads as a file that cannot be opened.
        const bool from_sqlite = info.sqlite_code != 0;
        throw ReadError(in_path,
                        from_sqlite                             ? info.sqlite_code
                        : status == MIXER_SESSION_BUSY          ? SQLITE_BUSY
                        : status == MIXER_SESSION_NOT_A_SESSION ? SQLITE_NOTADB
                                                                : SQLITE_CANTOPEN,
                        from_sqlite ? info.sqlite_message : info.message, "");
    }
    gathered.session.info = info_facts(info);
    gathered.session.shape = shape_of(info.layout);
    return std::move(gathered.session);
}

Shape classify(const SessionFacts& in_session) {
    return in_session.shape;
}

}  // namespace session_convert
