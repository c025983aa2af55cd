/* The policy for what a step taken after a failure raises (interrupts.h):
 * the clean-up's errors and the report's interrupts go on with the failure's
 * exception as their context; the report's ordinary errors give way to it. */
#include "runtime/interrupts.h"

#include <gtest/gtest.h>

namespace {

enum class meanwhile { nothing, ordinary, interrupt, the_failure_itself };

/* A new exception instance of type with text. */
PyObject *
made(PyObject *type, const char *text)
{
    PyErr_SetString(type, text);
    return PyErr_GetRaisedException();
}

class StepAfterAFailure : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(PyErr_Occurred(), nullptr);
        PyErr_Clear();
    }

    /* Leaves what the step raised pending (a new exception, or the failure
     * object itself); returns a borrowed pointer to it. */
    static PyObject *raise(meanwhile what, PyObject *failure)
    {
        PyObject *raised = nullptr;
        switch (what) {
        case meanwhile::nothing:
            return nullptr;
        case meanwhile::ordinary:
            raised = made(PyExc_RuntimeError, "meanwhile");
            break;
        case meanwhile::interrupt:
            raised = made(PyExc_KeyboardInterrupt, "meanwhile");
            break;
        case meanwhile::the_failure_itself:
            raised = Py_NewRef(failure);
            break;
        }
        PyErr_SetRaisedException(raised);
        return raised;
    }

    /* Takes the pending exception out: a strong ref, or null. */
    static PyObject *pending() { return PyErr_GetRaisedException(); }

    static PyObject *context_of(PyObject *exception)
    {
        PyObject *context = PyException_GetContext(exception);
        Py_XDECREF(context); /* held by exception */
        return context;
    }
};

struct row {
    const char *name;
    bool clean_up; /* else the report */
    PyObject *failure_type;
    meanwhile what;
    bool raised_goes_on; /* else the failure alone */
};

TEST_F(StepAfterAFailure, ChainsWhatTheCleanUpRaisesAndTheReportsInterrupts)
{
    const row rows[] = {
        {"clean-up, nothing", true, PyExc_ImportError, meanwhile::nothing,
         false},
        {"clean-up, ordinary after ordinary", true, PyExc_ImportError,
         meanwhile::ordinary, true},
        {"clean-up, ordinary after an interrupt", true,
         PyExc_KeyboardInterrupt, meanwhile::ordinary, true},
        {"clean-up, interrupt after an interrupt", true,
         PyExc_KeyboardInterrupt, meanwhile::interrupt, true},
        {"clean-up, the failure raised again", true, PyExc_ImportError,
         meanwhile::the_failure_itself, false},
        {"report, nothing", false, PyExc_ImportError, meanwhile::nothing,
         false},
        {"report, ordinary after ordinary", false, PyExc_ImportError,
         meanwhile::ordinary, false},
        {"report, ordinary after an interrupt", false, PyExc_KeyboardInterrupt,
         meanwhile::ordinary, false},
        {"report, interrupt after ordinary", false, PyExc_ImportError,
         meanwhile::interrupt, true},
        {"report, interrupt after an interrupt", false,
         PyExc_KeyboardInterrupt, meanwhile::interrupt, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        PyObject *failure = made(r.failure_type, "failure");
        ASSERT_NE(failure, nullptr);
        const Py_ssize_t failure_refs = Py_REFCNT(failure);
        PyObject *raised = raise(r.what, failure); /* borrowed */
        PyObject *raised_ref = Py_XNewRef(raised);
        const Py_ssize_t raised_refs =
            raised != nullptr ? Py_REFCNT(raised) : 0;

        /* The step's caller took the failure out and hands it over. */
        Py_INCREF(failure);
        if (r.clean_up) {
            qmr::raise_after_clean_up(failure);
        }
        else {
            qmr::raise_after_report(failure);
        }
        PyObject *now = pending();
        ASSERT_NE(now, nullptr);
        if (r.raised_goes_on) {
            EXPECT_EQ(now, raised);
            EXPECT_EQ(context_of(now), failure);
            /* the context's reference, and ours */
            EXPECT_EQ(Py_REFCNT(failure), failure_refs + 1);
        }
        else {
            EXPECT_EQ(now, failure);
            EXPECT_EQ(context_of(failure), nullptr);
            if (raised != nullptr && raised != failure) {
                /* Released: only our reference is left. */
                EXPECT_EQ(Py_REFCNT(raised), raised_refs - 1);
            }
        }
        Py_DECREF(now);
        if (raised_ref != nullptr) {
            PyException_SetContext(raised_ref, nullptr);
        }
        Py_XDECREF(raised_ref);
        EXPECT_EQ(Py_REFCNT(failure), failure_refs);
        Py_DECREF(failure);
    }
}

/* A report with nothing handed over leaves what is pending as it is (an
 * ordinary error of a code object that could not be made takes the place
 * of the failure's exception before). */
TEST_F(StepAfterAFailure, AReportWithNothingHandedOverLeavesThePending)
{
    PyObject *error = made(PyExc_MemoryError, "creation");
    PyErr_SetRaisedException(Py_NewRef(error));
    qmr::raise_after_report(nullptr);
    PyObject *now = pending();
    EXPECT_EQ(now, error);
    Py_XDECREF(now);
    Py_DECREF(error);
}

/* An error whose own chain already leads to it, or a chain that is a
 * cycle already: chaining makes no cycle and ends. */
TEST_F(StepAfterAFailure, ChainingMakesNoCycle)
{
    PyObject *failure = made(PyExc_ImportError, "failure");
    PyObject *error = made(PyExc_RuntimeError, "clean-up");
    PyException_SetContext(failure, Py_NewRef(error));
    qmr::chain_onto(error, Py_NewRef(failure));
    EXPECT_EQ(context_of(error), failure);
    EXPECT_EQ(context_of(failure), nullptr);

    PyObject *first = made(PyExc_ImportError, "first");
    PyObject *second = made(PyExc_ImportError, "second");
    PyException_SetContext(first, Py_NewRef(second));
    PyException_SetContext(second, Py_NewRef(first));
    PyObject *third = made(PyExc_RuntimeError, "third");
    qmr::chain_onto(third, Py_NewRef(first));
    EXPECT_EQ(context_of(third), first);
    EXPECT_EQ(context_of(first), second);

    for (PyObject *exception : {error, failure, first, second, third}) {
        PyException_SetContext(exception, nullptr);
        Py_DECREF(exception);
    }
}

/* Raised while the failure was the exception being handled (code that the
 * clean-up ran: `try: raise ValueError / except: raise RuntimeError`), the
 * error's chain leads to the failure already and keeps every link; with
 * nothing pending, the failure comes back as it was. */
TEST_F(StepAfterAFailure, TakingKeepsAChainThatLeadsToTheFailure)
{
    PyObject *failure = made(PyExc_ImportError, "failure");
    PyObject *own = made(PyExc_ValueError, "own");
    PyObject *error = made(PyExc_RuntimeError, "while handling");
    PyException_SetContext(own, Py_NewRef(failure));
    PyException_SetContext(error, Py_NewRef(own));
    const Py_ssize_t failure_refs = Py_REFCNT(failure);

    PyErr_SetRaisedException(Py_NewRef(error));
    PyObject *taken = qmr::take_raised_after(Py_NewRef(failure));
    EXPECT_EQ(taken, error);
    EXPECT_EQ(context_of(error), own);
    EXPECT_EQ(context_of(own), failure);
    EXPECT_EQ(Py_REFCNT(failure), failure_refs);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    Py_XDECREF(taken);

    PyObject *alone = qmr::take_raised_after(Py_NewRef(failure));
    EXPECT_EQ(alone, failure);
    EXPECT_EQ(Py_REFCNT(failure), failure_refs + 1);
    Py_XDECREF(alone);

    for (PyObject *exception : {error, own, failure}) {
        PyException_SetContext(exception, nullptr);
        Py_DECREF(exception);
    }
}

/* A cycle further down a chain (head -> a -> b -> a), in the chain of the
 * error or of the earlier exception: the walks end all the same. */
TEST_F(StepAfterAFailure, ChainingEndsAtACycleBelowTheHead)
{
    PyObject *head = made(PyExc_ImportError, "head");
    PyObject *a = made(PyExc_KeyError, "a");
    PyObject *b = made(PyExc_KeyError, "b");
    PyException_SetContext(head, Py_NewRef(a));
    PyException_SetContext(a, Py_NewRef(b));
    PyException_SetContext(b, Py_NewRef(a));

    PyObject *error = made(PyExc_RuntimeError, "clean-up");
    qmr::chain_onto(error, Py_NewRef(head));
    EXPECT_EQ(context_of(error), head);
    EXPECT_EQ(context_of(head), a);
    EXPECT_EQ(context_of(b), a);

    /* Now the error's own chain has the cycle, and the earlier is not in it.
     */
    PyObject *later = made(PyExc_RuntimeError, "later");
    EXPECT_FALSE(qmr::chain_holds(error, later));
    qmr::chain_onto(later, Py_NewRef(error));
    EXPECT_EQ(context_of(later), error);
    EXPECT_TRUE(qmr::chain_holds(later, b));

    for (PyObject *exception : {later, error, head, a, b}) {
        PyException_SetContext(exception, nullptr);
        Py_DECREF(exception);
    }
}

} /* namespace */
