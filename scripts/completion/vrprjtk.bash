# bash completion for vrprjtk and wmake
_vrprjtk() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  if [ "$prev" = "-j" ]; then
    COMPREPLY=($(compgen -W "1 2 4 8 16" -- "$cur"))
    return
  fi
  if [ "$prev" = "init" ]; then
    COMPREPLY=($(compgen -d -- "$cur"))
    return
  fi
  case "$cur" in
    -*) COMPREPLY=($(compgen -W "-h --help --version -j -v -k --cache-stats --cache-clear --update" -- "$cur")) ;;
    *)
      COMPREPLY=($(compgen -W "build makefile directories version clean run test init" -- "$cur"))
      COMPREPLY+=($(compgen -f -X '!*.@(prj|vrprj)' -- "$cur"))
      # -o filenames marks each directory with its one slash
      COMPREPLY+=($(compgen -d -- "$cur"))
      ;;
  esac
}
_wmake() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  if [ "$prev" = "-f" ]; then
    COMPREPLY=($(compgen -f -- "$cur"))
    return
  fi
  case "$cur" in
    -*) COMPREPLY=($(compgen -W "-h -e -k -v -j -f --shuffle --cache-stats --cache-clear -?" -- "$cur")) ;;
    *) COMPREPLY=($(compgen -W "all clean" -- "$cur")) ;;
  esac
}
shopt -s extglob 2>/dev/null
complete -o filenames -F _vrprjtk vrprjtk
complete -o filenames -F _wmake wmake
