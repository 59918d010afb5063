from pyvek_cli.console import main

main()
