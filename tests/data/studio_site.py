"""A site module that package files of the tests import, as studios' files
import their own configuration."""
PYTHON = "3.11"
