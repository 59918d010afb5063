"""The `pyvek` command's exit codes, and their description in its help.

Kept apart from the command so that the entry point (`console`) can use them
before the command itself is loaded.
"""

EXIT_OK = 0  # resolve: solved; scan: every file was used
EXIT_FAILED = 1  # resolve: no choice of packages satisfies the requests
EXIT_USAGE = 2  # a bad command line (argparse's own code)
EXIT_ERROR = 3  # resolve error, missing or empty repository, unusable or unwritable file
EXIT_INTERRUPTED = 130  # the shell's code for a command ended by SIGINT
EXIT_BROKEN_PIPE = 141  # the shell's code for a command ended by SIGPIPE

EXIT_CODES_HELP = f"""\
exit codes:
  {EXIT_OK}  solved (scan: every package file could be used)
  {EXIT_FAILED}  the resolve failed: no choice of packages satisfies the requests
  {EXIT_USAGE}  bad usage: unknown option, missing, empty or unparsable request, a
     request that names no package family, missing repository argument
  {EXIT_ERROR}  error: the resolver reported an error, a repository is missing, a package
     file could not be used (unreadable, or its name or version differ from
     its directories), a scanned root holds no package files, or a file could
     not be written
  {EXIT_INTERRUPTED}  interrupted (Ctrl-C)
  {EXIT_BROKEN_PIPE}  the reader of the output went away (a closed pipe)
"""
