"""Scenarios that need an interpreter of their own, because the module's
state lives as long as the process. Each is a function of at most one value
(the environment or case it runs in) that returns a frozen dataclass of its
family; scenario_runner.run(function, value) starts it in a fresh
interpreter and hands that back."""
