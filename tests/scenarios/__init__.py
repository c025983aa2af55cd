"""Scenarios that need an interpreter of their own, because the module's
state lives as long as the process. Each is a function of one value (the
environment or case it runs in) that returns an Outcome; scenario_runner
starts it by name in a fresh interpreter."""
