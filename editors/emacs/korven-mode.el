;;; korven-mode.el --- KORVEN 8086 assembly sources  -*- lexical-binding: t; -*-

;; Version: 0.17
;; Package-Requires: ((emacs "25.1"))
;; Keywords: languages

;;; Commentary:

;; Highlighting, comments, indentation and compilation for KORVEN sources
;; (*.kasm, *.korven, and *.asm files with a "; vim: ft=korven" modeline in
;; their first or last lines).
;;
;; The language is read the way the assembler reads it.  Tokens are separated
;; by blanks, tabs, line ends and commas.  A ";" starts a comment that runs to
;; the end of the line, inside quoted text as well; the quoted text then goes
;; on on the next line, up to the next double quote.  Every number is
;; hexadecimal and starts with 0, and a literal with a character that is not
;; an upper-case hexadecimal digit is shown with `font-lock-warning-face' (the
;; assembler counts such a character as a zero digit: 0FFH is 0FF0h).  RET_
;; and AAM_ are mnemonics, CS: DS: ES: SS: are the segment prefixes, any other
;; word ending in a colon is a label, and DB and DW take a name and one value.
;;
;; Indentation follows the examples: labels, DB, DW and ORG lines and
;; whole-line comments at column 0, every other statement at
;; `korven-indent-offset', and an instruction after a label at that column too
;; (one blank after a longer label).
;;
;; M-x compile runs korven-list on the file; its diagnostics ("FILE:LINE:
;; error: MESSAGE") lead to the line of the statement.
;;
;; Install: put this file on the `load-path' and (require 'korven-mode).

;;; Code:

(defgroup korven nil
  "KORVEN 8086 assembly sources."
  :group 'languages
  :prefix "korven-")

(defcustom korven-indent-offset 8
  "Column of the statements that do not start at column 0."
  :type 'integer)

(defcustom korven-list-program "korven-list"
  "The korven-list program that `compile-command' runs."
  :type 'string)

;; The word lists are the assembler's own tables (korven-words prints them); a
;; test keeps them equal.
(defconst korven-mnemonics
  '("AAA" "AAD" "AAD_" "AAM" "AAM_" "AAS" "ADC" "ADD" "AND" "CALL" "CBW" "CLC"
    "CLD" "CLI" "CMC" "CMP" "CMPSB" "CMPSW" "CWD" "CS:" "DAA" "DAS" "DEC"
    "DIV" "DS:" "ES:" "HLT" "IDIV" "IMUL" "IN" "INC" "INT" "INTO" "IRET" "JA"
    "JAE" "JB" "JBE" "JC" "JCXZ" "JE" "JG" "JGE" "JL" "JLE" "JMP" "JNA" "JNAE"
    "JNB" "JNBE" "JNC" "JNE" "JNG" "JNGE" "JNL" "JNLE" "JNO" "JNP" "JNS" "JNZ"
    "JO" "JP" "JPE" "JPO" "JS" "JZ" "LAHF" "LDS" "LEA" "LES" "LOCK" "LODSB"
    "LODSW" "LOOP" "LOOPE" "LOOPNE" "LOOPNZ" "LOOPZ" "MOV" "MOVSB" "MOVSW"
    "MUL" "NEG" "NIL" "NOP" "NOT" "OR" "OUT" "POP" "POPF" "PUSH" "PUSHF" "RCL"
    "RCR" "REP" "REPE" "REPNE" "REPNZ" "REPZ" "RET" "RET_" "RETF" "RETF_"
    "RETN" "RETN_" "ROL" "ROR" "SAHF" "SAL" "SAR" "SBB" "SCASB" "SCASW" "SHL"
    "SHR" "SS:" "STC" "STD" "STI" "STOSB" "STOSW" "SUB" "TEST" "WAIT" "XCHG"
    "XLAT" "XOR")
  "The mnemonics, in the order of the assembler's table.")

(defconst korven-registers
  '("AX" "CX" "DX" "BX" "SP" "BP" "SI" "DI" "ES" "CS" "SS" "DS"
    "AL" "CL" "DL" "BL" "AH" "CH" "DH" "BH")
  "The word registers, then the byte registers.")

(defconst korven-keywords '("BYTE" "WORD" "PTR" "FAR" "NEAR")
  "The size and distance keywords that may stand before an operand.")

(defconst korven-directives '("DB" "DW" "DUP" "ORG")
  "The directives.")

(defvar korven-mode-syntax-table
  (let ((table (make-syntax-table)))
    ;; A word is anything but the separators, the double quote, the semicolon
    ;; and the characters that join and close the terms of a memory operand.
    (modify-syntax-entry '(?! . ?~) "_" table)
    (modify-syntax-entry '(?a . ?z) "w" table)
    (modify-syntax-entry '(?A . ?Z) "w" table)
    (modify-syntax-entry '(?0 . ?9) "w" table)
    (modify-syntax-entry ?\s " " table)
    (modify-syntax-entry ?\t " " table)
    (modify-syntax-entry ?\r " " table)
    (modify-syntax-entry ?, "." table)
    (modify-syntax-entry ?+ "." table)
    (modify-syntax-entry ?\[ "(]" table)
    (modify-syntax-entry ?\] ")[" table)
    ;; ";" starts a comment everywhere, in quoted text too, so quoted text is
    ;; no string to the syntax table: `korven--syntax-propertize' finds it.
    (modify-syntax-entry ?\; "<" table)
    (modify-syntax-entry ?\n ">" table)
    (modify-syntax-entry ?\" "." table)
    table)
  "Syntax table of `korven-mode'.")

(defun korven--syntax-propertize (start end)
  "Mark the quoted text between START and END with the property `korven-quoted'.
The value is t for quoted text and `line-end' for the end of a comment in it.
Quoted text runs from a double quote to the next one outside comments, over line
ends; the line end before START says whether START lies in quoted text."
  (let ((quoted (and (> start (point-min))
                     (get-text-property (1- start) 'korven-quoted))))
    (remove-list-of-text-properties start end '(korven-quoted))
    (goto-char start)
    (while (< (point) end)
      (let ((from (point)))
        (skip-chars-forward "^\";\n" end)
        (when quoted
          (put-text-property from (point) 'korven-quoted t))
        (when (< (point) end)
          (pcase (char-after)
            (?\" (put-text-property (point) (1+ (point)) 'korven-quoted t)
                 (setq quoted (not quoted))
                 (forward-char))
            ;; A comment, in quoted text as well.  Its line end carries the
            ;; quoted state on to the next line, but is no quoted text: it
            ;; belongs to the comment.
            (?\; (skip-chars-forward "^\n" end)
                  (when (and quoted (< (point) end))
                    (put-text-property (point) (1+ (point))
                                       'korven-quoted 'line-end)
                    (forward-char)))
            (_ (when quoted
                 (put-text-property (point) (1+ (point)) 'korven-quoted t))
               (forward-char))))))))

(defun korven--in-quoted-text-p (pos)
  "Non-nil if POS, at the start of a line, lies inside quoted text."
  (syntax-propertize pos)
  (and (> pos (point-min)) (get-text-property (1- pos) 'korven-quoted)))

(defun korven--match-quoted (limit)
  "Find the next run of quoted text before LIMIT, for font-lock."
  (syntax-propertize limit)
  (let ((start (text-property-any (point) limit 'korven-quoted t)))
    (when start
      (let ((stop (or (text-property-not-all start limit 'korven-quoted t)
                      limit)))
        (set-match-data (list start stop))
        (goto-char stop)
        t))))

(defun korven--match-number (limit)
  "Find the next number before LIMIT: 0 and upper-case hexadecimal digits only."
  (let ((case-fold-search nil))
    (re-search-forward "\\_<0[0-9A-F]*\\_>" limit t)))

(defun korven--match-not-hex (limit)
  "Find the next literal before LIMIT with a character that is no hex digit.
Lower-case letters are no hexadecimal digits to the assembler."
  (let ((case-fold-search nil))
    (re-search-forward "\\_<0\\(?:\\sw\\|\\s_\\)+" limit t)))

(defun korven--words (words)
  "A regexp for any of WORDS as a whole word."
  (concat "\\_<" (regexp-opt words t) "\\_>"))

(defconst korven-font-lock-keywords
  `((korven--match-quoted (0 'font-lock-string-face))
    ;; DB and DW take a name and one value; the name is any word but DUP, a
    ;; number or a register included.
    ("\\_<\\(D[BW]\\)[ \t,]+\\(DUP\\)\\_>"
     (1 'font-lock-preprocessor-face) (2 'font-lock-preprocessor-face))
    ("\\_<\\(D[BW]\\)[ \t,]+\\([^ \t\n,;\"]+\\)"
     (1 'font-lock-preprocessor-face) (2 'font-lock-variable-name-face))
    (,(korven--words korven-mnemonics) (0 'font-lock-keyword-face))
    ("\\_<\\(?:\\sw\\|\\s_\\)*:\\_>" (0 'font-lock-function-name-face))
    (,(korven--words korven-registers) (0 'font-lock-builtin-face))
    (,(korven--words korven-keywords) (0 'font-lock-type-face))
    (,(korven--words korven-directives) (0 'font-lock-preprocessor-face))
    (korven--match-number (0 'font-lock-constant-face))
    (korven--match-not-hex (0 'font-lock-warning-face)))
  "Highlighting of `korven-mode'.
The first rule that gives a character a face wins.")

(defun korven--label-at-point ()
  "The label that starts at point, or nil.
A segment prefix such as ES: is no label."
  (when (looking-at "\\(?:\\sw\\|\\s_\\)*:\\_>")
    (let ((word (match-string-no-properties 0)))
      (unless (member (upcase word) korven-mnemonics)
        word))))

(defun korven-indent-line ()
  "Indent the current line as the examples are written.
Labels, DB, DW and ORG lines and whole-line comments start at column 0, other
statements at `korven-indent-offset'; an instruction after a label starts at
that column too, or one blank after a longer label.  A line that begins inside
quoted text is left as it is."
  (interactive)
  (let ((offset (- (point-max) (point))))
    (save-excursion
      (beginning-of-line)
      (unless (korven--in-quoted-text-p (point))
        (skip-chars-forward " \t")
        (let ((label (korven--label-at-point))
              (case-fold-search t))
          (cond
           (label
            (indent-line-to 0)
            (forward-char (length label))
            (when (looking-at "[ \t]+[^ \t\n;]")
              (delete-horizontal-space)
              (indent-to (max korven-indent-offset (1+ (current-column))))))
           ((or (looking-at ";")
                (looking-at (korven--words '("DB" "DW" "ORG"))))
            (indent-line-to 0))
           (t (indent-line-to korven-indent-offset))))))
    (when (< (point) (save-excursion (back-to-indentation) (point)))
      (back-to-indentation))
    (when (> (- (point-max) offset) (point))
      (goto-char (- (point-max) offset)))))

(defun korven--compile-command (file)
  "A `compile-command' that assembles FILE with korven-list.
The image is written beside FILE, with the extension .com."
  (let ((name (file-name-nondirectory file)))
    (format "%s -o %s %s" korven-list-program
            (shell-quote-argument
             (concat (file-name-sans-extension name) ".com"))
            (shell-quote-argument name))))

;;;###autoload
(define-derived-mode korven-mode prog-mode "KORVEN"
  "Major mode for KORVEN 8086 assembly sources.
\\{korven-mode-map}"
  :syntax-table korven-mode-syntax-table
  (setq-local comment-start "; ")
  (setq-local comment-start-skip ";+[ \t]*")
  (setq-local comment-end "")
  (setq-local comment-column 32)
  (setq-local indent-tabs-mode nil)
  (setq-local indent-line-function #'korven-indent-line)
  ;; The colon that makes a word a label moves it to column 0.
  (setq-local electric-indent-chars (cons ?: electric-indent-chars))
  (setq-local syntax-propertize-function #'korven--syntax-propertize)
  (setq-local font-lock-defaults '(korven-font-lock-keywords nil t))
  (when buffer-file-name
    (setq-local compile-command (korven--compile-command buffer-file-name))))

;; korven-list writes "FILE:LINE: error: MESSAGE" and "FILE:LINE: warning:
;; MESSAGE", LINE being the line of the statement's first token.
(with-eval-after-load 'compile
  (defvar compilation-error-regexp-alist-alist)
  (defvar compilation-error-regexp-alist)
  (add-to-list 'compilation-error-regexp-alist-alist
               '(korven
                 "^\\([^:\n]+\\):\\([0-9]+\\): \\(?:error\\|\\(warning\\)\\): "
                 1 2 nil (3)))
  (add-to-list 'compilation-error-regexp-alist 'korven))

;;;###autoload
(add-to-list 'auto-mode-alist '("\\.\\(?:kasm\\|korven\\)\\'" . korven-mode))

;;;###autoload
(defun korven--vim-modeline-p ()
  "Non-nil for an .asm file with a \"vim: ft=korven\" modeline.
The modeline stands in the first or the last 5 lines."
  (and buffer-file-name
       (string-match-p "\\.asm\\'" buffer-file-name)
       (save-excursion
         (save-restriction
           (widen)
           (let ((modeline (concat "\\(?:^\\|[ \t]\\)\\(?:vi\\|vim\\|ex\\):"
                                   ".*\\_<\\(?:ft\\|filetype\\)=korven\\_>"))
                 (case-fold-search nil))
             (goto-char (point-min))
             (or (re-search-forward modeline (line-end-position 5) t)
                 (progn (goto-char (point-max))
                        (forward-line -5)
                        (re-search-forward modeline nil t))))))))

;; Other .asm files keep the mode Emacs gives them.
;;;###autoload
(add-to-list 'magic-mode-alist '(korven--vim-modeline-p . korven-mode))

(provide 'korven-mode)

;;; korven-mode.el ends here
