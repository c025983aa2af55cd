/* quillmere.core.qmr_vlsir: the vlsir schema classes and vlsirtools.netlist
 * under one module of the package, with strict loading guarantees. */
#include "runtime/import_ops.h"
#include "runtime/interrupts.h"
#include "runtime/module_state.h"
#include "runtime/string_table.h"
#include "runtime/texts.h"
#include "runtime/traceback_frames.h"

#include "module_name.h"
#include "module_statements.h"

/* The build (CMakeLists.txt, QMR_TARGET_PYTHON_VERSION) says which version. */
#if !defined(QMR_TARGET_MAJOR) || !defined(QMR_TARGET_MINOR)
#error "QMR_TARGET_MAJOR and QMR_TARGET_MINOR come from the build"
#endif

namespace qmr {

namespace {

constexpr const char full_name[] = QMR_MODULE_FULL_NAME;
constexpr const char source_file[] = QMR_MODULE_SOURCE_FILE;

constexpr int
most_names_of_a_statement() noexcept
{
    int most = 0;
    for (const import_statement &statement : import_statements) {
        most = statement.count > most ? statement.count : most;
    }
    return most;
}

/* The size of run_import_statement's buffer, which every statement fits. */
constexpr int max_names_per_statement = most_names_of_a_statement();

constexpr bool
is_name_entry(string_index index) noexcept
{
    return index >= plain_text_count && index < string_count;
}

/* What the generator promises, checked where it is relied on: a traceback
 * entry needs a line (0 is none), and every text a statement passes to the
 * interpreter is an interned name of the string table. */
constexpr bool
statements_fit_the_tables() noexcept
{
    for (const import_statement &statement : import_statements) {
        if (statement.line < 1 || statement.count < 1 ||
            !is_name_entry(statement.module_name)) {
            return false;
        }
        for (int i = 0; i < statement.count; ++i) {
            if (!is_name_entry(statement.names[i])) {
                return false;
            }
        }
    }
    return line_module_body >= 1 && line_all >= 1 && line_test >= 1;
}

static_assert(statements_fit_the_tables());

/* The interpreter opens the library with RTLD_NOW: every C-API function it
 * imports is looked up and bound at each load, whether the code calling it
 * runs or not. Where two forms do one job, the module calls the one it
 * imports anyway: PyErr_Format for its constant messages too (none holds a
 * '%'), PyMem_Realloc of null for an allocation, and the String forms of
 * attribute and item access spelt as the calls they make; likewise
 * pending_matches, clear_pending, set_handled, is_module and same_text
 * (texts.h) for calls that come down to functions bound anyway, or to
 * fields and macros. */

int
check_single_interpreter() noexcept
{
    const int64_t id = PyInterpreterState_GetID(
        PyThreadState_GetInterpreter(PyThreadState_Get()));
    if (id == -1) {
        return -1;
    }
    if (module_globals.main_interpreter_id == -1) {
        return record_main_interpreter(id);
    }
    if (module_globals.main_interpreter_id == id) {
        return 0;
    }
    PyErr_Format(PyExc_ImportError,
                 "Interpreter change detected - this module can only be "
                 "loaded into one interpreter per process.");
    return -1;
}

/* PyObject_GetAttrString and PyDict_SetItemString, as the calls they make.
 * These texts are not in the string table, which the create step precedes. */
PyObject *
get_attribute(PyObject *object, const char *attribute) noexcept
{
    PyObject *name = PyUnicode_FromString(attribute);
    if (name == nullptr) {
        return nullptr;
    }
    PyObject *value = PyObject_GetAttr(object, name);
    Py_DECREF(name);
    return value;
}

int
set_item(PyObject *dict, const char *key, PyObject *value) noexcept
{
    PyObject *text = PyUnicode_FromString(key);
    if (text == nullptr) {
        return -1;
    }
    PyUnicode_InternInPlace(&text);
    const int stored = PyDict_SetItem(dict, text, value);
    Py_DECREF(text);
    return stored;
}

/* PyObject_SetAttrString, likewise: the attribute, not the dictionary's
 * entry, since a caller of the loader may have changed the module's class. */
int
set_attribute(PyObject *object, const char *attribute,
              PyObject *value) noexcept
{
    PyObject *name = PyUnicode_FromString(attribute);
    if (name == nullptr) {
        return -1;
    }
    const int stored = PyObject_SetAttr(object, name, value);
    Py_DECREF(name);
    return stored;
}

int
copy_spec_attribute(PyObject *spec, PyObject *dict, const char *attribute,
                    const char *key, bool skip_none) noexcept
{
    PyObject *value = get_attribute(spec, attribute);
    if (value == nullptr) {
        if (pending_matches(PyExc_AttributeError)) {
            clear_pending();
            return 0;
        }
        return -1;
    }
    int result = 0;
    if (!(skip_none && value == Py_None)) {
        result = set_item(dict, key, value);
    }
    Py_DECREF(value);
    return result < 0 ? -1 : 0;
}

/* New ref to the record [name, package name, child name] of a name "P.C"
 * under which importlib binds the attribute C of the package P when an
 * import of it succeeds; package and child are None for any other name. */
PyObject *
split_name(PyObject *name) noexcept
{
    PyObject *record = nullptr;
    PyObject *package_name = nullptr;
    PyObject *child = nullptr;
    if (PyUnicode_Check(name)) {
        const Py_ssize_t length = PyUnicode_GET_LENGTH(name);
        Py_ssize_t dot = length - 1;
        while (dot >= 0 && PyUnicode_READ_CHAR(name, dot) != '.') {
            --dot;
        }
        if (dot >= 0) {
            package_name = PyUnicode_Substring(name, 0, dot);
            if (package_name == nullptr) {
                goto done;
            }
            child = PyUnicode_Substring(name, dot + 1, length);
            if (child == nullptr) {
                goto done;
            }
        }
    }
    record = PyList_New(3);
    if (record == nullptr) {
        goto done;
    }
    /* Each a new ref that the record steals. */
    PyList_SET_ITEM(record, 0, Py_NewRef(name));
    PyList_SET_ITEM(
        record, 1,
        Py_NewRef(package_name != nullptr ? package_name : Py_None));
    PyList_SET_ITEM(record, 2, Py_NewRef(child != nullptr ? child : Py_None));
done:
    Py_XDECREF(child);
    Py_XDECREF(package_name);
    return record;
}

/* The name of an entry of the list of names: the registration's key, or
 * a split_name record. */
PyObject *
name_of(PyObject *entry) noexcept
{
    return PyList_Check(entry) ? PyList_GET_ITEM(entry, 0) : entry;
}

/* The position of name among the recorded names, or -1: only exact texts
 * are compared, which runs no code. */
Py_ssize_t
recorded_at(PyObject *names, PyObject *name) noexcept
{
    if (names == nullptr || !PyUnicode_CheckExact(name)) {
        return -1;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names); ++i) {
        PyObject *recorded = name_of(PyList_GET_ITEM(names, i));
        if (PyUnicode_CheckExact(recorded) && same_text(recorded, name)) {
            return i;
        }
    }
    return -1;
}

/* Adds name, unless recorded, to the names of the executing module as a
 * split_name record, split now so that the clean-up needs no allocation for
 * it; the registration's key, once handed out, is split now for the same
 * reason (importlib may bind it as a package attribute). 0, or -1 with an
 * exception set. */
int
record_name(PyObject *names, PyObject *name) noexcept
{
    Py_ssize_t at = recorded_at(names, name);
    if (at >= 0 && PyList_Check(PyList_GET_ITEM(names, at))) {
        return 0;
    }
    PyObject *record = split_name(name);
    if (record == nullptr) {
        return -1;
    }
    /* Found again: making the record can run code that records names. */
    at = recorded_at(names, name);
    if (at < 0) {
        const int appended = PyList_Append(names, record);
        Py_DECREF(record);
        return appended;
    }
    PyObject *replaced = PyList_GET_ITEM(names, at); /* the list's ref */
    PyList_SET_ITEM(names, at, record);              /* steals record */
    Py_DECREF(replaced);
    return 0;
}

/* Records the name of spec in the list of the executing module's names;
 * 0, or -1 with an exception set. */
int
record_spec_name(PyObject *spec) noexcept
{
    PyObject *spec_name = get_attribute(spec, "name");
    if (spec_name == nullptr) {
        return -1;
    }
    /* Strong: reading the name or making the record can run code that ends
     * the execution, which then releases its list. */
    PyObject *names = Py_XNewRef(module_globals.handed_out);
    const int recorded = names == nullptr ? 0 : record_name(names, spec_name);
    Py_XDECREF(names);
    Py_DECREF(spec_name);
    return recorded;
}

PyObject *
module_create(PyObject *spec, PyModuleDef *) noexcept
{
    if (check_single_interpreter() < 0) {
        return nullptr;
    }
    /* Handed out while it executes: the clean-up of a failure takes this
     * name out too, with the package attribute importlib binds. */
    if (module_globals.handed_out != nullptr && record_spec_name(spec) < 0) {
        return nullptr;
    }
    /* Read again: reading the name may have run code that ended the
     * execution, and then a new module is made. */
    if (module_globals.module != nullptr) {
        return Py_NewRef(module_globals.module);
    }

    PyObject *name = get_attribute(spec, "name");
    if (name == nullptr) {
        return nullptr;
    }
    PyObject *module = PyModule_NewObject(name);
    Py_DECREF(name);
    if (module == nullptr) {
        return nullptr;
    }
    PyObject *dict = PyModule_GetDict(module); /* borrowed */
    if (dict == nullptr ||
        copy_spec_attribute(spec, dict, "loader", "__loader__", false) < 0 ||
        copy_spec_attribute(spec, dict, "origin", "__file__", false) < 0 ||
        copy_spec_attribute(spec, dict, "parent", "__package__", false) < 0 ||
        copy_spec_attribute(spec, dict, "submodule_search_locations",
                            "__path__", true) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

int
check_runtime_version() noexcept
{
    /* Py_Version has the layout of PY_VERSION_HEX: major in bits 24-31,
     * minor in 16-23, then micro, release level and serial. */
    constexpr int major_shift = 24;
    constexpr int minor_shift = 16;
    constexpr unsigned long part_mask = 0xff;
    constexpr unsigned long major_minor_mask =
        (part_mask << major_shift) | (part_mask << minor_shift);
    constexpr unsigned long target =
        (static_cast<unsigned long>(QMR_TARGET_MAJOR) << major_shift) |
        (static_cast<unsigned long>(QMR_TARGET_MINOR) << minor_shift);
    if ((Py_Version & major_minor_mask) == target) {
        return 0;
    }
    /* No category: a RuntimeWarning, at stack level 1. */
    const int warned = PyErr_WarnFormat(
        nullptr, 1,
        "compile time Python version %d.%d of module '%.100s' %s runtime "
        "version %d.%d",
        QMR_TARGET_MAJOR, QMR_TARGET_MINOR, full_name, "does not match",
        static_cast<int>((Py_Version >> major_shift) & part_mask),
        static_cast<int>((Py_Version >> minor_shift) & part_mask));
    return warned < 0 ? -1 : 0;
}

/* Binds the names of one statement; returns 0 or -1 with an exception set. */
int
run_import_statement(const import_statement &statement,
                     PyObject *namespace_dict) noexcept
{
    int status = -1;
    PyObject *names[max_names_per_statement];
    for (int i = 0; i < statement.count; ++i) {
        names[i] = string_at(statement.names[i]); /* borrowed */
    }
    PyObject *imported = import_module_names(string_at(statement.module_name),
                                             names, statement.count);
    if (imported == nullptr) {
        return -1;
    }
    for (int i = 0; i < statement.count; ++i) {
        PyObject *value = import_from(imported, names[i]);
        if (value == nullptr) {
            goto done;
        }
        const int stored = PyDict_SetItem(namespace_dict, names[i], value);
        Py_DECREF(value);
        if (stored < 0) {
            goto done;
        }
    }
    status = 0;
done:
    Py_DECREF(imported);
    return status;
}

/* Binds a new reference (or null, when making it failed) under key and
 * releases it: bind_new_reference(ns, key, PyList_New(0)). */
int
bind_new_reference(PyObject *namespace_dict, string_index key,
                   PyObject *value) noexcept
{
    if (value == nullptr) {
        return -1;
    }
    const int stored = PyDict_SetItem(namespace_dict, string_at(key), value);
    Py_DECREF(value);
    return stored;
}

/* Puts module into sys.modules under key unless that key is taken; 0, or
 * -1 with an exception set. */
int
register_module(PyObject *key, PyObject *module) noexcept
{
    PyObject *modules = PyImport_GetModuleDict(); /* borrowed */
    if (modules == nullptr) {
        return -1;
    }
    /* A lookup that reports errors: comparing keys can run any code. */
    if (PyDict_GetItemWithError(modules, key) != nullptr) {
        return 0;
    }
    if (PyErr_Occurred() != nullptr) {
        return -1;
    }
    return PyDict_SetItem(modules, key, module);
}

/* Clears the KeyError by which a mapping says it has no such key, as
 * importlib's `except KeyError: pass`; 0, or -1 with any other exception
 * left pending. */
int
absent_is_no_error() noexcept
{
    if (!pending_matches(PyExc_KeyError)) {
        return -1;
    }
    clear_pending();
    return 0;
}

/* The predicate of drop_if_holds: value is one that a clean-up in
 * progress takes out. */
int
is_being_dropped(PyObject *value) noexcept
{
    for (const dropping_t *d = module_globals.dropping; d != nullptr;
         d = d->next) {
        if (d->value == value) {
            return 1;
        }
    }
    return 0;
}

/* True when dict holds value under key, read from its storage: runs no
 * code and allocates nothing (exact texts compare as texts, any other key
 * by identity). */
bool
holds_under(PyObject *dict, PyObject *key, PyObject *value) noexcept
{
    Py_ssize_t position = 0;
    PyObject *name = nullptr;  /* borrowed */
    PyObject *holds = nullptr; /* borrowed */
    while (PyDict_Next(dict, &position, &name, &holds)) {
        if (holds == value && (name == key || (PyUnicode_CheckExact(name) &&
                                               PyUnicode_CheckExact(key) &&
                                               same_text(name, key)))) {
            return true;
        }
    }
    return false;
}

/* Drops dict[key] when it holds value at the moment it is dropped. Only
 * looked up when its storage shows it: the lookups may run code (a
 * colliding key), the check and the drop run none and allocate nothing.
 * 0, or -1 with an exception set. */
int
drop_if_holds(PyObject *dict, PyObject *key, PyObject *value) noexcept
{
    if (!holds_under(dict, key, value)) {
        return 0;
    }
    PyObject *held = PyDict_GetItemWithError(dict, key); /* borrowed */
    if (held != value) {
        return held == nullptr && PyErr_Occurred() != nullptr ? -1 : 0;
    }
    dropping_t dropping = {value, module_globals.dropping};
    module_globals.dropping = &dropping;
    const int dropped = _PyDict_DelItemIf(dict, key, is_being_dropped);
    /* Unlinked wherever it is now: another thread may have linked its own
     * record after this one while the lookup ran code. */
    for (dropping_t **link = &module_globals.dropping; *link != nullptr;
         link = &(*link)->next) {
        if (*link == &dropping) {
            *link = dropping.next;
            break;
        }
    }
    return dropped < 0 ? absent_is_no_error() : 0;
}

/* Drops modules[name] if it holds module; 0, or -1 with an exception set.
 * An exact dict through its storage; any other mapping through its own
 * item methods, as importlib looks entries of sys.modules up and deletes
 * them. */
int
drop_entry(PyObject *modules, PyObject *name, PyObject *module) noexcept
{
    if (PyDict_CheckExact(modules)) {
        return drop_if_holds(modules, name, module);
    }
    PyObject *entry = PyObject_GetItem(modules, name);
    if (entry == nullptr) {
        return absent_is_no_error();
    }
    int status = 0;
    if (entry == module && PyObject_DelItem(modules, name) < 0) {
        status = absent_is_no_error();
    }
    Py_DECREF(entry);
    return status;
}

/* New ref to modules[name], or null: with an exception set, or with none
 * when there is no such entry. */
PyObject *
entry_of(PyObject *modules, PyObject *name) noexcept
{
    if (PyDict_CheckExact(modules)) {
        return Py_XNewRef(PyDict_GetItemWithError(modules, name));
    }
    PyObject *entry = PyObject_GetItem(modules, name);
    if (entry == nullptr) {
        (void)absent_is_no_error();
    }
    return entry;
}

/* PyModule_Check without the general subtype test: a module's layout comes
 * down the chain of bases, so a type of modules has ModuleType on it. */
bool
is_module(PyObject *object) noexcept
{
    for (PyTypeObject *type = Py_TYPE(object); type != nullptr;
         type = type->tp_base) {
        if (type == &PyModule_Type) {
            return true;
        }
    }
    return false;
}

/* Drops the attribute child of the package modules[package_name] where it
 * holds module, through the package's own dict and only when the package
 * is a module: no __getattr__ or __delattr__ of anyone runs, as importlib
 * runs none when a load fails. 0, or -1 with an exception set. */
int
unbind_from_package(PyObject *modules, PyObject *package_name, PyObject *child,
                    PyObject *module) noexcept
{
    /* Strong: the lookups below can run code that drops the entry. */
    PyObject *package = entry_of(modules, package_name);
    if (package == nullptr) {
        return PyErr_Occurred() != nullptr ? -1 : 0;
    }
    int status = 0;
    if (is_module(package)) {
        PyObject *attributes = Py_XNewRef(PyModule_GetDict(package));
        if (attributes != nullptr) {
            status = drop_if_holds(attributes, child, module);
            Py_DECREF(attributes);
        }
    }
    Py_DECREF(package);
    return status;
}

/* What a failed module is taken out of: the interpreter's own module dict,
 * which the interpreter's C functions read, and the mapping that sys.modules
 * names, which importlib reads, when that is another object. */
struct module_tables {
    PyObject *own;   /* borrowed */
    PyObject *named; /* strong ref, or null */

    int count() const noexcept { return named != nullptr ? 2 : 1; }
    PyObject *at(int i) const noexcept { return i == 0 ? own : named; }
};

/* PyErr_SetHandledException, as the assignment it makes: the clean-up
 * reads the field already. The old value goes after the new one is in. */
void
set_handled(PyObject *error) noexcept
{
    Py_XSETREF(PyThreadState_Get()->exc_info->exc_value,
               Py_XNewRef(error == Py_None ? nullptr : error));
}

/* A step of the clean-up failed: its exception, chained after latest
 * (stolen), becomes the latest and the exception being handled, so that
 * code that the next steps run chains onto it as Python chains. */
PyObject *
after_failed_step(PyObject *latest) noexcept
{
    PyObject *error = take_raised_after(latest);
    set_handled(error);
    return error;
}

/* Takes name out of each table where it holds module, then, unless
 * package_name is None, the attribute child of that package; returns the
 * latest exception (latest stolen), as after_failed_step. */
PyObject *
forget_name(const module_tables &tables, PyObject *name,
            PyObject *package_name, PyObject *child, PyObject *module,
            PyObject *latest) noexcept
{
    for (int i = 0; i < tables.count(); ++i) {
        if (drop_entry(tables.at(i), name, module) < 0) {
            latest = after_failed_step(latest);
        }
    }
    if (package_name == Py_None) {
        return latest;
    }
    for (int i = 0; i < tables.count(); ++i) {
        if (unbind_from_package(tables.at(i), package_name, child, module) <
            0) {
            latest = after_failed_step(latest);
        }
    }
    return latest;
}

/* forget_name for an entry of the list of names: a split_name record, or
 * the registration's key, split here since only a failure needs its parts;
 * when that runs out of memory, the key's entries go all the same, which
 * needs no allocation. */
PyObject *
forget_listed(const module_tables &tables, PyObject *entry, PyObject *module,
              PyObject *latest) noexcept
{
    PyObject *record = PyList_Check(entry) ? Py_NewRef(entry)
                                           : split_name(entry); /* strong */
    if (record == nullptr) {
        latest = after_failed_step(latest);
        return forget_name(tables, entry, Py_None, Py_None, module, latest);
    }
    latest = forget_name(tables, PyList_GET_ITEM(record, 0),
                         PyList_GET_ITEM(record, 1),
                         PyList_GET_ITEM(record, 2), module, latest);
    Py_DECREF(record);
    return latest;
}

/* Every other name under which a dict of tables holds module, found in a
 * snapshot of its storage, goes with its package attribute; returns the
 * latest exception as after_failed_step. A mapping that is not a dict is
 * read only through its own methods, as importlib reads it: its recorded
 * names went already. */
PyObject *
forget_other_names(const module_tables &tables, PyObject *recorded,
                   PyObject *module, PyObject *latest) noexcept
{
    for (int t = 0; t < tables.count(); ++t) {
        PyObject *table = tables.at(t);
        if (!PyDict_Check(table)) {
            continue;
        }
        PyObject *found = PyList_New(0);
        if (found == nullptr) {
            latest = after_failed_step(latest);
            continue;
        }
        Py_ssize_t position = 0;
        PyObject *name = nullptr;  /* borrowed */
        PyObject *holds = nullptr; /* borrowed */
        /* Runs no code: the list grows by reallocation, not through the
         * collector, and only exact texts are compared. */
        while (PyDict_Next(table, &position, &name, &holds)) {
            if (holds == module && recorded_at(recorded, name) < 0 &&
                PyList_Append(found, name) < 0) {
                latest = after_failed_step(latest);
                break;
            }
        }
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(found); ++i) {
            PyObject *record = split_name(PyList_GET_ITEM(found, i));
            if (record == nullptr) {
                latest = after_failed_step(latest);
                continue;
            }
            latest = forget_name(tables, PyList_GET_ITEM(record, 0),
                                 PyList_GET_ITEM(record, 1),
                                 PyList_GET_ITEM(record, 2), module, latest);
            Py_DECREF(record);
        }
        Py_DECREF(found);
    }
    return latest;
}

/* After a failed execution no name reaches module. First every name under
 * which it was registered or handed out (recorded: the list of names, or
 * null) loses its entry in the interpreter's module dict and in
 * the mapping sys.modules names, and its package attribute, each where it
 * still holds module: in dicts that needs no allocation, so it is done also
 * when memory has run out. Then any other name that a snapshot of the
 * dicts finds. Entries and attributes that hold
 * other objects stay. The failure is the exception being handled
 * meanwhile, as importlib's clean-up runs inside an except block: what the
 * clean-up raises, or code it runs raises, goes on with the failure in its
 * chain, the newest error first. */
void
forget_failed_module(PyObject *module, PyObject *recorded) noexcept
{
    PyObject *latest = PyErr_GetRaisedException(); /* the chain so far */
    PyThreadState *thread = PyThreadState_Get();
    /* The exception handled in this very frame (None and null alike mean
     * none), put back as it was. */
    PyObject *handled = Py_XNewRef(thread->exc_info->exc_value);
    set_handled(latest);
    module_tables tables = {PyImport_GetModuleDict(), nullptr};
    if (tables.own == nullptr) {
        latest = after_failed_step(latest);
    }
    else {
        PyObject *named = PySys_GetObject("modules"); /* borrowed */
        if (named != nullptr && named != tables.own) {
            tables.named = Py_NewRef(named);
        }
        if (recorded != nullptr) {
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(recorded); ++i) {
                latest = forget_listed(tables, PyList_GET_ITEM(recorded, i),
                                       module, latest);
            }
        }
        latest = forget_other_names(tables, recorded, module, latest);
        Py_XDECREF(tables.named);
    }
    set_handled(handled);
    Py_XDECREF(handled);
    PyErr_SetRaisedException(latest);
}

int
module_exec(PyObject *module) noexcept
{
    if (module_globals.module != nullptr) {
        if (module_globals.module == module) {
            return 0;
        }
        PyErr_Format(PyExc_RuntimeError,
                     "Module 'qmr_vlsir' has already been imported. "
                     "Re-initialisation is not supported.");
        return -1;
    }

    int status = -1;
    int32_t error_line = line_module_body;
    bool string_table_ready = false;
    PyObject *namespace_dict = nullptr; /* borrowed */
    PyObject *builtins = nullptr;       /* borrowed */
    /* Made before anything runs: from the recording on, code that runs may
     * import the full name and so put this module into sys.modules. */
    PyObject *key = PyUnicode_FromString(full_name); /* strong ref */
    if (key == nullptr) {
        return -1;
    }
    /* The names a failure takes out: the registration's key first, split
     * when the module is handed out under it, else only by the clean-up of
     * a failure: a success never needs its parts. */
    PyObject *names = PyList_New(1); /* strong ref */
    if (names == nullptr) {
        Py_DECREF(key);
        return -1;
    }
    PyList_SET_ITEM(names, 0, Py_NewRef(key));

    module_globals.module = Py_NewRef(module);
    module_globals.handed_out = names;

    /* A later execution after a failure drops the references the failed one
     * stored; the new value is in place before the old one goes. */
    namespace_dict = PyModule_GetDict(module);
    Py_XSETREF(module_globals.module_namespace, Py_XNewRef(namespace_dict));
    if (namespace_dict == nullptr) {
        goto done;
    }
    builtins = PyImport_AddModule("builtins");
    Py_XSETREF(module_globals.builtins, Py_XNewRef(builtins));
    if (builtins == nullptr) {
        goto done;
    }
    if (set_attribute(module, "__builtins__", builtins) < 0) {
        goto done;
    }
    if (check_runtime_version() < 0) {
        goto done;
    }
    if (init_string_table(&module_globals) < 0) {
        goto done;
    }
    string_table_ready = true;

    if (register_module(key, module) < 0) {
        goto done;
    }

    for (const import_statement &statement : import_statements) {
        if (run_import_statement(statement, namespace_dict) < 0) {
            error_line = statement.line;
            goto done;
        }
    }

    if (bind_new_reference(namespace_dict, str___all__, PyList_New(0)) < 0) {
        error_line = line_all;
        goto done;
    }
    if (bind_new_reference(namespace_dict, str___test__, PyDict_New()) < 0) {
        error_line = line_test;
        goto done;
    }
    status = 0;

done:
    /* No longer handed out: the names it was handed out under are ours. */
    names = module_globals.handed_out; /* strong ref */
    module_globals.handed_out = nullptr;
    if (status < 0) {
        /* No longer recorded: an import of this module that the report or
         * the clean-up runs makes a new one instead of being handed this. */
        PyObject *recorded = module_globals.module; /* strong ref */
        module_globals.module = nullptr;
        if (module_globals.module_namespace != nullptr && string_table_ready) {
            add_traceback(error_line, source_file);
        }
        forget_failed_module(module, names);
        Py_XDECREF(recorded);
    }
    Py_XDECREF(names);
    Py_DECREF(key);
    return status;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void *>(module_create)},
    {Py_mod_exec, reinterpret_cast<void *>(module_exec)},
    {0, nullptr},
};

PyMethodDef module_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

/* No traverse, clear or free: the state is process-wide, not per module
 * object, and lives until the runtime ends. */
PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "qmr_vlsir",
    .m_doc = "The imports from vlsirtools.",
    .m_size = 0,
    .m_methods = module_methods,
    .m_slots = module_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

} /* namespace */
} /* namespace qmr */

PyMODINIT_FUNC
PyInit_qmr_vlsir() noexcept
{
    return PyModuleDef_Init(&qmr::module_definition);
}
