#include "import_ops.h"

#include "interrupts.h"
#include "module_state.h"
#include "string_table.h"

namespace qmr {
namespace {

/* 1 when module has the attribute, 0 when it lacks it or looking it up raised
 * an Exception (cleared, like PyObject_HasAttr), -1 with anything else. */
int
has_attribute(PyObject *module, PyObject *name) noexcept
{
    PyObject *value = PyObject_GetAttr(module, name);
    if (value != nullptr) {
        Py_DECREF(value);
        return 1;
    }
    if (interrupt_pending()) {
        return -1;
    }
    clear_pending();
    return 0;
}

/* Like has_attribute: 1 with *loaded a new ref to the registered module
 * when it already has every name, 0 when no module is registered under
 * module_name or it lacks a name, -1 with an exception set. */
int
loaded_module_with(PyObject *module_name, PyObject *const *names,
                   Py_ssize_t count, PyObject **loaded) noexcept
{
    *loaded = nullptr;
    /* Null both when absent and when the lookup failed. */
    PyObject *module = PyImport_GetModule(module_name);
    if (module == nullptr) {
        return PyErr_Occurred() != nullptr ? -1 : 0;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        const int has = has_attribute(module, names[i]);
        if (has <= 0) {
            Py_DECREF(module);
            return has;
        }
    }
    *loaded = module;
    return 1;
}

/* New ref to sys.modules["<module.__name__>.<name>"], or null. */
PyObject *
loaded_submodule(PyObject *module, PyObject *name) noexcept
{
    PyObject *module_name = nullptr;
    PyObject *prefix = nullptr;
    PyObject *full_name = nullptr;
    PyObject *submodule = nullptr;

    const char *utf8_name = PyModule_GetName(module);
    if (utf8_name == nullptr) {
        return nullptr;
    }
    module_name = PyUnicode_FromString(utf8_name);
    if (module_name == nullptr) {
        return nullptr;
    }
    prefix = PyUnicode_Concat(module_name, string_at(str_dot));
    if (prefix == nullptr) {
        goto done;
    }
    full_name = PyUnicode_Concat(prefix, name);
    if (full_name == nullptr) {
        goto done;
    }
    submodule = PyImport_GetModule(full_name);
done:
    Py_XDECREF(full_name);
    Py_XDECREF(prefix);
    Py_DECREF(module_name);
    return submodule;
}

} /* namespace */

PyObject *
import_module_names(PyObject *module_name, PyObject *const *names,
                    Py_ssize_t count) noexcept
{
    PyObject *locals = nullptr;
    PyObject *from_list = nullptr;
    PyObject *module = nullptr;
    if (loaded_module_with(module_name, names, count, &module) != 0) {
        return module; /* the loaded module, or null with the error */
    }

    locals = PyDict_New();
    if (locals == nullptr) {
        goto done;
    }
    from_list = PyList_New(count);
    if (from_list == nullptr) {
        goto done;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyList_SET_ITEM(from_list, i, Py_NewRef(names[i]));
    }
    /* Called directly: a replaced builtins.__import__ is never consulted. */
    module = PyImport_ImportModuleLevelObject(
        module_name, module_globals.module_namespace, locals, from_list, 0);
done:
    Py_XDECREF(from_list);
    Py_XDECREF(locals);
    return module;
}

PyObject *
import_from(PyObject *module, PyObject *name) noexcept
{
    /* The hook itself: the names are exact str objects, so what
     * PyObject_GetAttr adds (a type check of the name) is work for nothing. */
    getattrofunc getattro = Py_TYPE(module)->tp_getattro;
    PyObject *value = getattro != nullptr ? getattro(module, name)
                                          : PyObject_GetAttr(module, name);
    if (value != nullptr) {
        return value;
    }
    if (pending_matches(PyExc_AttributeError)) {
        clear_pending();
        value = loaded_submodule(module, name);
        if (value != nullptr) {
            return value;
        }
    }
    /* Replaces any Exception pending, so that the caller sees this error
     * alone; an interrupt or an exit goes on as it is. */
    if (!interrupt_pending()) {
        PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
    }
    return nullptr;
}

} /* namespace qmr */
