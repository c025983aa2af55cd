/* quillmere.core.qmr_vlsir: the vlsir schema classes and vlsirtools.netlist
 * under one module of the package, with strict loading guarantees. */
#include "runtime/import_ops.h"
#include "runtime/interrupts.h"
#include "runtime/module_state.h"
#include "runtime/string_table.h"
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
 * attribute and item access spelt as the calls they make. */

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
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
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

PyObject *
module_create(PyObject *spec, PyModuleDef *) noexcept
{
    if (check_single_interpreter() < 0) {
        return nullptr;
    }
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
    const int found = PyDict_Contains(modules, key);
    if (found != 0) {
        return found < 0 ? -1 : 0;
    }
    return PyDict_SetItem(modules, key, module);
}

/* Drops sys.modules[name] if it still holds module; 0, or -1 with an
 * exception set. */
int
drop_entry(PyObject *modules, PyObject *name, PyObject *module) noexcept
{
    PyObject *entry = PyDict_GetItemWithError(modules, name); /* borrowed */
    if (entry == nullptr) {
        return PyErr_Occurred() != nullptr ? -1 : 0;
    }
    return entry == module ? PyDict_DelItem(modules, name) : 0;
}

/* For a name "P.C" under which module was registered: drops the attribute C
 * of sys.modules[P] if it holds module, as importlib binds it when an import
 * of that name succeeds; 0, or -1 with an exception set. */
int
unbind_from_package(PyObject *modules, PyObject *name,
                    PyObject *module) noexcept
{
    if (!PyUnicode_Check(name)) {
        return 0;
    }
    const Py_ssize_t length = PyUnicode_GetLength(name);
    const Py_ssize_t dot = PyUnicode_FindChar(name, '.', 0, length, -1);
    if (dot < 0) {
        return dot == -1 ? 0 : -1;
    }
    int status = -1;
    PyObject *package_name = nullptr;
    PyObject *child = nullptr;
    PyObject *package = nullptr;
    PyObject *bound = nullptr;
    package_name = PyUnicode_Substring(name, 0, dot);
    if (package_name == nullptr) {
        goto done;
    }
    child = PyUnicode_Substring(name, dot + 1, length);
    if (child == nullptr) {
        goto done;
    }
    /* Strong: the lookups below can run code that drops the entry. */
    package = Py_XNewRef(PyDict_GetItemWithError(modules, package_name));
    if (package == nullptr) {
        status = PyErr_Occurred() != nullptr ? -1 : 0;
        goto done;
    }
    bound = PyObject_GetAttr(package, child);
    if (bound == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear(); /* not bound: nothing to drop */
            status = 0;
        }
        goto done;
    }
    status = bound == module ? PyObject_DelAttr(package, child) : 0;
done:
    Py_XDECREF(bound);
    Py_XDECREF(package);
    Py_XDECREF(child);
    Py_XDECREF(package_name);
    return status;
}

/* After a failed execution no name reaches module: whoever registered it
 * (this execution; an import of the full name or of another name that ran
 * meanwhile, was handed the module being executed and stored it), each
 * entry of sys.modules that holds it goes, and with it the attribute that
 * importlib bound on the package of that name. Entries and attributes that
 * hold other objects stay. One pass over a snapshot of the names, taken
 * before any comparison can run code that changes sys.modules. The
 * failure's exception is set aside meanwhile; whatever the clean-up raises
 * goes on after it, each error with the one before as its context. */
void
forget_failed_module(PyObject *module) noexcept
{
    PyObject *raised = PyErr_GetRaisedException(); /* the chain so far */
    PyObject *names = nullptr;
    PyObject *modules = PyImport_GetModuleDict(); /* borrowed */
    if (modules == nullptr) {
        goto done;
    }
    names = PyList_New(0);
    if (names == nullptr) {
        goto done;
    }
    {
        Py_ssize_t position = 0;
        PyObject *name = nullptr;  /* borrowed */
        PyObject *holds = nullptr; /* borrowed */
        /* Runs no code: the list grows by reallocation, not through the
         * collector, and nothing is compared. */
        while (PyDict_Next(modules, &position, &name, &holds)) {
            if (holds == module && PyList_Append(names, name) < 0) {
                goto done;
            }
        }
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names); ++i) {
        PyObject *name = PyList_GET_ITEM(names, i); /* the list holds it */
        if (drop_entry(modules, name, module) < 0) {
            raised = take_raised_after(raised);
        }
        if (unbind_from_package(modules, name, module) < 0) {
            raised = take_raised_after(raised);
        }
    }
done:
    Py_XDECREF(names);
    raise_after_clean_up(raised);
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

    module_globals.module = Py_NewRef(module);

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
    if (status < 0) {
        /* No longer recorded: an import of this module that the report or
         * the clean-up runs makes a new one instead of being handed this. */
        PyObject *recorded = module_globals.module; /* strong ref */
        module_globals.module = nullptr;
        if (module_globals.module_namespace != nullptr && string_table_ready) {
            add_traceback(error_line, source_file);
        }
        forget_failed_module(module);
        Py_XDECREF(recorded);
    }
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
