;;; emacs_test.el --- korven-mode, headless  -*- lexical-binding: t; -*-

;; The faces at the positions of highlights.txt and of the assertions in tricky.kasm, the modes
;; that files are opened in, the indentation of the examples, and M-x compile on a faulty
;; source leading to each statement's line.
;;   emacs --batch -Q -l korven-mode.el -l emacs_test.el -f korven-test-main ROOT BUILD

(require 'cl-lib)
(require 'compile)

(defvar korven-test-root nil)
(defvar korven-test-build nil)
(defvar korven-test-failures nil)

(defconst korven-test-faces
  '(("keyword.mnemonic.korven" font-lock-keyword-face)
    ("variable.language.register.korven" font-lock-builtin-face)
    ("storage.type.korven" font-lock-type-face)
    ("keyword.control.directive.korven" font-lock-preprocessor-face)
    ("constant.numeric.hex.korven" font-lock-constant-face)
    ("invalid.illegal.not-hex.korven" font-lock-warning-face)
    ("entity.name.label.korven" font-lock-function-name-face)
    ("entity.name.variable.korven" font-lock-variable-name-face)
    ("comment.line.semicolon.korven" font-lock-comment-face font-lock-comment-delimiter-face)
    ("string.quoted.double.korven" font-lock-string-face))
  "The faces that stand for each scope of the grammar tests.")

(defun korven-test-fail (format-string &rest args)
  (push (apply #'format format-string args) korven-test-failures))

(defun korven-test-file (name)
  (expand-file-name name korven-test-root))

(defun korven-test-buffer (file)
  "A buffer in `korven-mode' with FILE, fontified."
  (let ((buffer (get-buffer-create (concat " *korven-test " file))))
    (with-current-buffer buffer
      (when (= (buffer-size) 0)
        (insert-file-contents (korven-test-file file))
        (korven-mode)
        (font-lock-ensure)))
    buffer))

(defun korven-test-faces-at (pos)
  (let ((face (get-text-property pos 'face)))
    (if (listp face) face (list face))))

(defun korven-test-check (where line first last scope)
  "Check columns FIRST and LAST (0-based) of LINE for SCOPE; \"- SCOPE\" must not be there."
  (let* ((negative (string-prefix-p "- " scope))
         (name (if negative (substring scope 2) scope))
         (want (cdr (assoc name korven-test-faces))))
    (if (null want)
        (korven-test-fail "%s: no face for scope %s" where name)
      (save-excursion
        (goto-char (point-min))
        (forward-line (1- line))
        (dolist (col (list first last))
          (let* ((faces (korven-test-faces-at (+ (point) col)))
                 (has (cl-intersection faces want)))
            (when (if negative has (not has))
              (korven-test-fail "%s col %d: %s, got %S" where (1+ col) scope faces))))))))

(defun korven-test-table ()
  (with-temp-buffer
    (insert-file-contents (korven-test-file "tests/editors/highlights.txt"))
    (dolist (entry (split-string (buffer-string) "\n" t))
      (unless (string-prefix-p "#" entry)
        (let* ((words (split-string entry " "))
               (file (nth 0 words))
               (line (string-to-number (nth 1 words)))
               (scope (nth 2 words))
               (text (mapconcat #'identity (nthcdr 3 words) " ")))
          (with-current-buffer (korven-test-buffer file)
            (goto-char (point-min))
            (forward-line (1- line))
            (let* ((source (buffer-substring-no-properties (point) (line-end-position)))
                   (col (cl-search text source)))
              (if (null col)
                  (korven-test-fail "%s:%d: \"%s\" not on the line" file line text)
                (korven-test-check (format "%s:%d \"%s\"" file line text)
                                   line col (+ col (length text) -1) scope)))))))))

(defun korven-test-assertions (file)
  "The assertion lines of a grammar test file, below the source line they are about."
  (with-current-buffer (korven-test-buffer file)
    (let ((source 0) (lines (split-string (buffer-string) "\n")))
      (cl-loop for text in lines for line from 1 do
               (cond
                ((string-match "^;[ \t]*\\(\\^+\\)[ \t]+\\(.*\\)$" text)
                 (let ((first (match-beginning 1)) (count (length (match-string 1 text))))
                   (korven-test-check (format "%s:%d" file source) source
                                      first (+ first count -1) (match-string 2 text))))
                ((string-match "^;[ \t]*<\\(-+\\)[ \t]+\\(.*\\)$" text)
                 (korven-test-check (format "%s:%d" file source) source
                                    0 (1- (length (match-string 1 text))) (match-string 2 text)))
                (t (setq source line)))))))

(defun korven-test-modes ()
  (let ((dir (make-temp-file "korven-emacs" t)))
    (dolist (case '(("prog.kasm" "NOP\n" t)
                    ("prog.korven" "NOP\n" t)
                    ("first.asm" "; vim: ft=korven\nNOP\n" t)
                    ("last.asm" "NOP\nHLT\n; vim: set filetype=korven :\n" t)
                    ("other.asm" "; an assembler of another kind\nnop\n" nil)
                    ("mention.asm" "; not korven: ft=korven stands in prose\n" nil)))
      (let ((file (expand-file-name (nth 0 case) dir)))
        (with-temp-file file (insert (nth 1 case)))
        (with-current-buffer (find-file-noselect file)
          (unless (eq (eq major-mode 'korven-mode) (nth 2 case))
            (korven-test-fail "%s opened in %s" (nth 0 case) major-mode))
          (kill-buffer))))
    (delete-directory dir t))
  ;; Every shipped example says in its modeline that it is KORVEN, .asm as it is named.
  (dolist (file (directory-files (korven-test-file "examples") t "\\.asm\\'"))
    (with-current-buffer (find-file-noselect file)
      (unless (eq major-mode 'korven-mode)
        (korven-test-fail "%s opened in %s" (file-name-nondirectory file) major-mode))
      (kill-buffer))))

(defun korven-test-code (line)
  "LINE without its comment and the blanks at its end."
  (string-trim-right (replace-regexp-in-string ";.*" "" line)))

(defun korven-test-indentation ()
  "Every example keeps its indentation, and gets it back once it is taken away."
  (dolist (file (directory-files (korven-test-file "examples") t "\\.asm\\'"))
    (let ((original (with-temp-buffer (insert-file-contents file) (buffer-string))))
      (with-temp-buffer
        (insert original)
        (korven-mode)
        (indent-region (point-min) (point-max))
        (unless (string= (buffer-string) original)
          (korven-test-fail "%s: indentation changed the example" (file-name-nondirectory file)))
        (erase-buffer)
        (insert original)
        (goto-char (point-min))
        (while (re-search-forward "^[ \t]+" nil t) (replace-match ""))
        (goto-char (point-min))
        (while (re-search-forward "^\\([^ \t\n;]+:\\)[ \t]+" nil t) (replace-match "\\1 "))
        (indent-region (point-min) (point-max))
        (cl-loop for want in (split-string original "\n")
                 for got in (split-string (buffer-string) "\n")
                 for line from 1
                 unless (string= (korven-test-code want) (korven-test-code got))
                 do (korven-test-fail "%s:%d: indented as \"%s\""
                                      (file-name-nondirectory file) line got))))))

(defun korven-test-electric ()
  "Typing the colon of a label moves it to column 0; a segment prefix stays."
  (dolist (case '(("        START" 0) ("        ES" 8)))
    (with-temp-buffer
      (korven-mode)
      (electric-indent-local-mode 1)
      (insert (nth 0 case))
      (let ((last-command-event ?:))
        (call-interactively #'self-insert-command))
      (unless (= (current-indentation) (nth 1 case))
        (korven-test-fail "typing \":\" after \"%s\" indented to %d"
                          (nth 0 case) (current-indentation))))))

(defun korven-test-compile ()
  "M-x compile with korven-mode's command.
Each expected diagnostic of faulty.kasm leads to its line; hello.kasm gets its image."
  (let* ((dir (make-temp-file "korven emacs" t))
         (file (expand-file-name "faulty.kasm" dir))
         (process-environment (cons (concat "PATH=" korven-test-build path-separator
                                            (getenv "PATH"))
                                    process-environment))
         (exec-path (cons korven-test-build exec-path)))
    (copy-file (korven-test-file "tests/editors/faulty.kasm") file)
    (with-current-buffer (find-file-noselect file)
      (unless (memq 'korven compilation-error-regexp-alist)
        (korven-test-fail "korven is not in compilation-error-regexp-alist"))
      (let ((compilation-error-regexp-alist '(korven)))
        (with-current-buffer (compile compile-command)
          (while (get-buffer-process (current-buffer))
            (accept-process-output nil 0.1))
          (let ((found nil) (pos (point-min)))
            (compilation--ensure-parse (point-max))
            ;; Every message, two on one line included (`compilation-next-error'
            ;; would pass over the second).
            (while (setq pos (next-single-property-change pos 'compilation-message))
              (goto-char pos)
              (let ((message (get-text-property (point) 'compilation-message)))
                (when message
                  (let ((loc (compilation--message->loc message))
                        (text (buffer-substring-no-properties (point) (line-end-position))))
                    (push (list (caar (compilation--loc->file-struct loc))
                                (compilation--loc->line loc)
                                (if (= (compilation--message->type message) 1)
                                    "warning"
                                  "error")
                                text)
                          found)
                    (save-excursion
                      (compile-goto-error)
                      (unless (and (equal buffer-file-name file)
                                   (= (line-number-at-pos) (compilation--loc->line loc)))
                        (korven-test-fail "the diagnostic \"%s\" led to %s:%d"
                                          text buffer-file-name (line-number-at-pos))))))
                (setq pos (line-end-position))))
            (when (null found)
              (korven-test-fail "compile found no diagnostics in:\n%s" (buffer-string)))
            (with-temp-buffer
              (insert-file-contents (korven-test-file "tests/editors/faulty.expected"))
              (dolist (expected (split-string (buffer-string) "\n" t))
                (let* ((words (split-string expected " "))
                       (line (string-to-number (nth 0 words)))
                       (type (nth 1 words))
                       (message (mapconcat #'identity (nthcdr 2 words) " ")))
                  (unless (cl-find-if (lambda (f) (and (equal (nth 1 f) line)
                                                       (equal (nth 2 f) type)
                                                       (string-match-p (regexp-quote message)
                                                                       (nth 3 f))))
                                      found)
                    (korven-test-fail "compile gave no %s on line %d \"%s\": %S"
                                      type line message found)))))
            (dolist (f found)
              (unless (equal (expand-file-name (nth 0 f) dir) file)
                (korven-test-fail "compile named the file %s" (nth 0 f))))))))
    ;; A clean source: its image beside it.
    (let ((hello (expand-file-name "hello.kasm" dir)))
      (copy-file (korven-test-file "examples/hello.asm") hello)
      (with-current-buffer (find-file-noselect hello)
        (with-current-buffer (compile compile-command)
          (while (get-buffer-process (current-buffer))
            (accept-process-output nil 0.1))))
      (unless (file-exists-p (expand-file-name "hello.com" dir))
        (korven-test-fail "compile of hello.kasm left no hello.com")))
    (delete-directory dir t)))

(defconst korven-test-letters
  '(("keyword.mnemonic.korven" . "m") ("variable.language.register.korven" . "r")
    ("storage.type.korven" . "k") ("keyword.control.directive.korven" . "d")
    ("constant.numeric.hex.korven" . "n") ("invalid.illegal.not-hex.korven" . "x")
    ("entity.name.label.korven" . "l") ("entity.name.variable.korven" . "v")
    ("comment.line.semicolon.korven" . "c") ("string.quoted.double.korven" . "s"))
  "One letter for each scope, in the dumps that agree.py compares.")

(defun korven-test-letter (pos)
  "The letter of the highlight at POS."
  (let ((faces (korven-test-faces-at pos)))
    (or (cl-loop for (scope . wanted) in korven-test-faces
                 when (cl-intersection faces wanted)
                 return (cdr (assoc scope korven-test-letters)))
        ".")))

(defun korven-test-dump (out)
  "The highlight of every character of the examples and tricky.kasm into OUT.
agree.py compares the dumps of the three editors."
  (with-temp-file out
    (dolist (file (append (directory-files (korven-test-file "examples") t "\\.asm\\'")
                          (list (korven-test-file "tests/editors/tricky.kasm"))))
      (insert "== " (file-name-nondirectory file) "\n")
      (let ((rows (with-current-buffer (korven-test-buffer (file-relative-name
                                                            file korven-test-root))
                    (let (rows)
                      (goto-char (point-min))
                      (while (not (eobp))
                        (let ((row ""))
                          (while (not (eolp))
                            (setq row (concat row (korven-test-letter (point))))
                            (forward-char))
                          (push row rows))
                        (forward-line))
                      (nreverse rows)))))
        (dolist (row rows) (insert row "\n"))))))

(defun korven-test-main ()
  (setq korven-test-root (file-name-as-directory (nth 0 command-line-args-left))
        korven-test-build (nth 1 command-line-args-left)
        command-line-args-left nil)
  (korven-test-table)
  (korven-test-assertions "tests/editors/tricky.kasm")
  (korven-test-modes)
  (korven-test-indentation)
  (korven-test-electric)
  (if (file-executable-p (expand-file-name "korven-list" korven-test-build))
      (korven-test-compile)
    (message "SKIP: korven-list not built, M-x compile not tested"))
  (when (getenv "KORVEN_DUMP")
    (korven-test-dump (getenv "KORVEN_DUMP")))
  (dolist (failure (reverse korven-test-failures))
    (message "%s" failure))
  (kill-emacs (if korven-test-failures 1 0)))

;;; emacs_test.el ends here
