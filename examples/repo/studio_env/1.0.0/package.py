# The studio environment picks its Python from the site configuration at build
# time, so its requirements are only known once this file is evaluated. A
# static reader declines it.
import os

name = 'studio_env'

version = '1.0.0'

requires = ['python-' + os.environ.get('STUDIO_PYTHON', '3.10'), 'pyyaml']
